// libFuzzer target: extraction of arbitrary bytes taken for an archive. The bytes are written to a
// temporary folder (a set's volumes shaped apart, fuzz_volumes.h, each under its numbered name),
// opened as the archive window opens them (the volume walk included), checked file by file as the
// check does, unlocked with the seed archives' pass phrases, and every entry is extracted into a
// folder of its own by the extraction job. Whatever the bytes, nothing may appear outside that
// folder; and a set read from its first volume to its last that the check finds intact gives no
// file short or missing to the extraction.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "core/extract/extraction_job.h"
#include "core/extract/integrity_check.h"
#include "core/extract/listing_model.h"
#include "core/extract/open_route.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/session_opening.h"
#include "fuzz_files.h"
#include "fuzz_volumes.h"

namespace fs = std::filesystem;
using namespace quindrell;

namespace {

std::string volumeName(std::size_t n) { return "f.000" + std::to_string(n) + ".qvr"; }

// The check of every file read, as the check of a set runs it: true when nothing was found.
bool setIntact(const archive::ArchiveSession& session) {
    if (session.FORMATO_ANTIGUO || session.QVR.TIPO != 2) return false;
    std::vector<std::uint32_t> records{0};
    for (std::int32_t k = 2; k <= session.NUM_PARTES && k < static_cast<std::int32_t>(session.MULTI_QVR.size()); ++k)
        records.push_back(static_cast<std::uint32_t>(k));
    for (std::uint32_t r : records) {
        const archive::TQVR& q = r == 0 ? session.QVR : session.MULTI_QVR[r];
        if (archive::anyPartDamaged(q)) return false;
        extract::IntegrityCheck check(session, extract::volumeCheckRequest(session, r));
        check.wait();
        if (check.errorCode() != extract::CHECK_OK) return false;
    }
    const archive::TQVR& last = records.size() == 1 ? session.QVR : session.MULTI_QVR[records.back()];
    const auto files = extract::countSetFiles(session);
    return session.QVR.VOLUMEN == 1 && !last.CONTINUA && !(files && files->found < files->recorded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A table of zero-sized blocks costs 36 input bytes and writes 65,535 bytes: keep runs small.
    if (size > 32768) return 0;
    static const bool languages = [] {
        common::IDI_CARGAR();
        return true;
    }();
    (void)languages;
    const fs::path& dir = fuzz::fuzzFolder("fuzz-extraction");
    const fs::path out = dir / "out";
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    auto volumes = fuzz::volumesOf(data, size, 4);
    if (volumes.size() == 1) volumes.push_back(volumes[0]);  // the same bytes as the second volume
    for (std::size_t i = 0; i < volumes.size(); ++i)
        fuzz::putFile(dir / volumeName(i + 1), volumes[i].data(), volumes[i].size());

    archive::ArchiveSession session;
    fuzz::FuzzDialogs dialogs;
    extract::ReaderUi ui;
    ui.dialogs = &dialogs;
    extract::SessionOpening opening(session, ui);
    extract::VolumeWalkTexts texts;
    if (extract::openOwnFormat(opening, dialogs, extract::OpenSource::ExtractButton, (dir / volumeName(1)).string(),
                               texts)) {
        if (session.QVR.TIPO == 2 && !session.FORMATO_ANTIGUO) extract::buildSetFileList(session);
        const bool intact = setIntact(session);
        if (!session.FORMATO_ANTIGUO) {
            extract::decipherProtectedNames(session, "fuzz one");
            std::string pass2 = "fuzz two";
            if (session.QVR.TIPO == 1) extract::revealInvisibleFiles(session, pass2);
            if (session.QVR.TIPO == 2) extract::buildSetFileList(session);
        }
        extract::Selection sel =
            session.FORMATO_ANTIGUO ? extract::selectAllForeign(session) : extract::selectAll(session, false);
        if (!sel.values.empty()) {
            extract::handOver(session, std::move(sel));
            extract::ExtractionSettings settings;
            settings.destination = out.string();
            settings.pass2 = "fuzz two";
            settings.workers = 2;
            extract::ExtractionJob job(session, settings, {&dialogs, nullptr, nullptr});
            job.start();
            job.wait();
            (void)job.takeLog();
            const extract::ExtractionResult r = job.result();
            if (intact && (r.filesIncomplete != 0 || r.filesMissing != 0)) std::abort();
        }
    }
    // Only the inputs and the destination may be there.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        bool input = n == "out";
        for (std::size_t i = 0; i < volumes.size(); ++i) input = input || n == volumeName(i + 1);
        if (!input) std::abort();
    }
    return 0;
}
