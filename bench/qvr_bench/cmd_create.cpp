// qvr-bench create ARCHIVE [--workers N] [--volume BYTES] [--pass1 P] [--pass2 P]
//                  [--protected PATH]... [--invisible PATH]... [--priority 0..6] PATH...
//
// PATH arguments are files or folders; a folder is packed with its contents, names relative to its
// parent. --priority is the index of the progress window's list (0 Idle ... 3 Normal ... 6
// TimeCritical), the priority of the job's threads. With --volume the archive is split into volumes of at most about BYTES bytes. Any
// question the job would put to a user (a file cannot be read, disk full, ...) is answered with its
// negative button, so the command fails with a message instead of waiting. SIGINT or SIGTERM
// cancels the job (its unfinished output deleted). Exit status: 0 every file stored as it is; 1 a
// file left out (its name could not come back out as it is, or another file has that name) or
// changed while it was read, each named on standard error, or the job failed midway or was
// cancelled; 2 bad arguments, a PATH that cannot be walked, or settings refused before anything
// was written (a weak pass phrase, one that is not UTF-8).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/create/compression_job.h"
#include "path_args.h"

namespace {

using namespace quindrell;

const char* describe(create::JobError e) {
    switch (e) {
        case create::JobError::None: return "no error";
        case create::JobError::InvalidSettings: return "invalid settings";
        case create::JobError::CannotCreateOutput: return "cannot create the output";
        case create::JobError::CannotReadInput: return "cannot read an input file";
        case create::JobError::DiskFull: return "disk full";
        case create::JobError::WriteFailed: return "write failed";
        case create::JobError::OutputIsInput: return "the output would overwrite an input file";
        case create::JobError::OutputBusy: return "another creation is writing the same volume set";
        case create::JobError::VolumeTooLarge: return "volume size too large";
        case create::JobError::ArchiveTooLarge: return "archive too large";
        case create::JobError::Internal: return "internal error";
    }
    return "error";
}

int fail(const char* message) {
    std::fprintf(stderr, "qvr-bench create: %s\n", message);
    return 2;
}

}  // namespace

int cmdCreate(int argc, char** argv) {
    create::JobSettings settings;
    std::vector<std::string> normal, protectedPaths, invisible;
    common::ThreadPriority priority = common::ThreadPriority::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvr-bench create: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--workers") {
            const auto n = wholeNumberArgument(value("--workers"), 1, 256);
            if (!n) return fail("--workers must be a whole number from 1 to 256");
            settings.workers = static_cast<unsigned>(*n);
        } else if (a == "--priority") {
            const auto p = priorityArgument(value("--priority"));
            if (!p) return fail("--priority must be between 0 and 6");
            priority = *p;
        } else if (a == "--volume") {
            const auto n = wholeNumberArgument(value("--volume"), 1, std::numeric_limits<long long>::max());
            if (!n) return fail("--volume must be a whole positive number of bytes");
            settings.kind = create::OutputKind::Volumes;
            settings.volumeLimit = *n;
        } else if (a == "--pass1") {
            settings.pass1 = value("--pass1");
        } else if (a == "--pass2") {
            settings.pass2 = value("--pass2");
        } else if (a == "--protected") {
            protectedPaths.emplace_back(value("--protected"));
        } else if (a == "--invisible") {
            invisible.emplace_back(value("--invisible"));
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "qvr-bench create: unknown option %s\n", a.c_str());
            return 2;
        } else if (settings.outputName.empty()) {
            settings.outputName = a;
        } else {
            normal.push_back(a);
        }
    }
    if (settings.outputName.empty()) return fail("no archive name given");
    if (normal.empty() && protectedPaths.empty() && invisible.empty()) return fail("no files given");

    bool listed = true;
    for (const auto& p : normal) listed &= expandPathArgument("qvr-bench create", p, settings.normal);
    for (const auto& p : protectedPaths) listed &= expandPathArgument("qvr-bench create", p, settings.protectedFiles);
    for (const auto& p : invisible) listed &= expandPathArgument("qvr-bench create", p, settings.invisible);
    if (!listed) return 2;  // nothing is packed while a named path cannot be walked

    cancelOnSignals();
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    RefusingDialogs dialogs("qvr-bench create");
    create::JobServices services;
    services.dialogs = &dialogs;

    const auto t0 = std::chrono::steady_clock::now();
    create::CompressionJob job(std::move(settings), services);
    job.setPriority(priority);
    job.start();
    const bool interrupted = waitCancellingOnSignals(job);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const create::JobResult r = job.result();
    const create::JobProgress p = job.progress();
    const std::vector<std::string> log = job.takeLog();
    const int status = reportPackingJob("qvr-bench create", r, log, interrupted, describe(r.error));
    if (r.state != create::JobState::Finished) return status;
    printPriorityRefusal("qvr-bench create", log);
    std::printf("%u files, %lld bytes -> %lld stored bytes in %u blocks, %zu file(s), %.3f s, %.1f MB/s\n",
                p.filesTotal, static_cast<long long>(p.bytesRead), static_cast<long long>(r.storedBytes),
                r.blocks, r.outputs.size(), seconds, seconds > 0 ? p.bytesRead / seconds / 1e6 : 0.0);
    return status;
}
