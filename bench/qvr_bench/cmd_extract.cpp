// qvr-bench extract ARCHIVE DEST [--workers N] [--pass1 P] [--pass2 P] [--priority 0..6]
//
// Extracts every entry of a QVR archive (a single file, or a whole set named by its first volume)
// or of an old QKD2 archive into DEST with the extraction engine; a ZIP, TAR, gzip, bzip2 or ISO 9660
// file (by extension) with the foreign extraction job (a file whose data cannot be decompressed
// from their start, or that holds no file to extract, is unreadable, as `list` and "quindrell -X"
// say too). --pass1 unlocks the protected
// files (without it their names stay enciphered and they are not extracted); --pass2 reveals and
// extracts the invisible files of a single archive; --priority is the index of the progress
// window's list (0 Idle ... 3 Normal ... 6 TimeCritical), for the job's threads. Files that existed
// before the run are replaced without a question (each only once its replacement is whole); a name
// the archive holds twice keeps the file of its first entry. Any other question (a target that
// cannot be created, a full disk) is answered Abort. SIGINT or SIGTERM cancels the job. A file
// appears under its name only once whole: one cut short by a failure or a cancel is taken away and
// named in the log. The job's log goes to standard error as it runs. Exit status: 0 when every entry
// was written intact; 1 when an entry was left out, short, damaged or missing from a set, a volume
// was damaged, a file could not be completed, or the job was cancelled or stopped; 2 when nothing
// was done: a usage error, or an archive that cannot be read (missing, not an archive, its framing
// damaged, a volume of its set missing).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <string_view>

#include "core/archive/records.h"
#include "archive_session_open.h"
#include "commands.h"
#include "core/common/catalogue.h"
#include "core/extract/extraction_job.h"
#include "core/extract/foreign_extraction.h"
#include "core/extract/foreign_listing.h"
#include "core/formats/foreign_reader.h"
#include "core/extract/listing_model.h"
#include "core/extract/qvr_names.h"
#include "core/extract/safe_path.h"
#include "core/platform/dialogs.h"

namespace {

using namespace quindrell;

class BatchDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons buttons) override {
        // The overwrite questions (QVR: Yes / No / Cancel / Yes to all; old format: without Cancel).
        if (buttons == platform::Buttons::YesNoCancelYesToAll || buttons == platform::Buttons::YesNoYesToAll)
            return platform::Answer::YesToAll;
        std::fprintf(stderr, "qvr-bench extract: %s\n", common::escapeForTerminal(text, true).c_str());
        if (buttons == platform::Buttons::YesNo) return platform::Answer::Yes;  // "cancel the job?"
        return buttons == platform::Buttons::Ok ? platform::Answer::Ok : platform::Answer::Abort;
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return std::nullopt; }
};

int usage() {
    std::fprintf(stderr,
                 "usage: qvr-bench extract ARCHIVE DEST [--workers N] [--pass1 P] [--pass2 P] [--priority 0..6]\n");
    return 2;
}

void printLog(extract::ExtractionRun& job) {
    for (const std::string& line : job.takeLog()) std::fprintf(stderr, "%s\n", line.c_str());
}

// Runs the job to its end, its log on standard error as it comes; SIGINT and SIGTERM cancel it.
extract::ExtractionResult runToEnd(extract::ExtractionRun& job) {
    cancelOnSignals();
    job.start();
    waitTicking([&] { job.wait(); }, [&] { printLog(job); }, [&] { job.cancel(); });
    return job.result();
}

}  // namespace

int cmdExtract(int argc, char** argv) {
    std::string archivePath, dest, pass1, pass2;
    unsigned workers = 32;
    common::ThreadPriority priority = common::ThreadPriority::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "--pass1" || a == "--pass2" || a == "--workers" || a == "--priority") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "--pass1") pass1 = v;
            else if (a == "--pass2") pass2 = v;
            else if (a == "--priority") {
                const auto p = priorityArgument(v);
                if (!p) return usage();
                priority = *p;
            } else {
                const auto n = wholeNumberArgument(v, 1, 256);
                if (!n) return usage();
                workers = static_cast<unsigned>(*n);
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (archivePath.empty()) {
            archivePath = argv[i];
        } else if (dest.empty()) {
            dest = argv[i];
        } else {
            return usage();
        }
    }
    if (archivePath.empty() || dest.empty()) return usage();
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    if (!qvr_bench::passPhrasesUsable(pass1, pass2, "extract")) return 2;

    archive::ArchiveSession session;
    if (qvr_bench::isForeignArchive(archivePath)) {
        // One pass over the archive, as the file-by-file tools do: no listing beforehand.
        session.NOMBRE_ARCHIVO = archivePath;
        session.TIPO_ARCHIVO = extract::archiveKindOf(*formats::foreignKindOf(archivePath));
        BatchDialogs dialogs;
        extract::ExtractionSettings settings;
        settings.destination = dest;
        settings.wholeArchive = true;
        const auto job = extract::makeExtraction(session, settings, {&dialogs, nullptr, nullptr});
        job->setPriority(priority);
        const extract::ExtractionResult r = runToEnd(*job);
        if (r.error == extract::ExtractionError::CannotOpenArchive) return 2;
        return extract::extractedWhole(r) ? 0 : 1;
    }
    if (qvr_bench::openForBench(session, archivePath, "extract") != qvr_bench::OpenOutcome::Opened) return 2;
    if (!session.FORMATO_ANTIGUO && qvr_bench::framingDamaged(session.QVR)) {
        std::fprintf(stderr, "qvr-bench extract: %s\n", std::string(common::DT(common::msg::DESC_TEXTO6)).c_str());
        return 2;
    }
    qvr_bench::unlockForBench(session, pass1, pass2.empty() ? nullptr : &pass2, "extract");
    extract::handOver(session, session.FORMATO_ANTIGUO ? extract::selectAllForeign(session)
                                                       : extract::selectAll(session, false));

    BatchDialogs dialogs;
    extract::ExtractionSettings settings;
    settings.destination = dest;
    settings.pass2 = pass2;
    settings.workers = workers;
    settings.replaceExisting = true;
    extract::ExtractionJob job(session, settings, {&dialogs, nullptr, nullptr});
    job.setPriority(priority);
    const extract::ExtractionResult r = runToEnd(job);
    if (r.error == extract::ExtractionError::CannotOpenArchive) return 2;
    return extract::extractedWhole(r) ? 0 : 1;
}
