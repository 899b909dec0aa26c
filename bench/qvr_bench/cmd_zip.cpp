// qvr-bench zip ARCHIVE [--level 0..4] [--workers N] [--priority 0..6] PATH...
//
// Writes a ZIP archive. The level is the index of the options window's list: 0 "Máxima", 1
// "Normal", 2 "Rápida", 3 "Super Rápida", 4 "Sin Compresión" (stored); the priority that of the
// progress window's list (0 Idle ... 3 Normal ... 6 TimeCritical), for the job's threads. PATH arguments are files or
// folders; a folder is packed with its contents (and an entry of its own when it holds nothing),
// names relative to its parent. Questions the job would ask are answered with their negative
// button, so the command fails with a message instead of waiting. SIGINT or SIGTERM cancels the
// job, and the exit status follows qvr-bench create's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/create/zip_job.h"
#include "path_args.h"

namespace {

using namespace quindrell;

int fail(const char* message) {
    std::fprintf(stderr, "qvr-bench zip: %s\n", message);
    return 2;
}

}  // namespace

int cmdZip(int argc, char** argv) {
    create::ZipSettings settings;
    std::vector<std::string> paths;
    common::ThreadPriority priority = common::ThreadPriority::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvr-bench zip: %s needs a value\n", what);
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
        } else if (a == "--level") {
            const auto n = wholeNumberArgument(value("--level"), 0, create::kZipLevelCount - 1);
            if (!n) return fail("--level must be a whole number from 0 to 4");
            settings.level = static_cast<std::int32_t>(*n);
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "qvr-bench zip: unknown option %s\n", a.c_str());
            return 2;
        } else if (settings.outputName.empty()) {
            settings.outputName = a;
        } else {
            paths.push_back(a);
        }
    }
    if (settings.outputName.empty()) return fail("no archive name given");
    if (paths.empty()) return fail("no files given");
    bool listed = true;
    for (const auto& p : paths) listed &= expandPathArgument("qvr-bench zip", p, settings.files, true);
    if (!listed) return 2;  // nothing is packed while a named path cannot be walked
    if (settings.files.files.empty()) return fail("nothing to pack");

    cancelOnSignals();
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    RefusingDialogs dialogs("qvr-bench zip");
    create::JobServices services;
    services.dialogs = &dialogs;

    const auto t0 = std::chrono::steady_clock::now();
    create::ZipJob job(std::move(settings), services);
    job.setPriority(priority);
    job.start();
    const bool interrupted = waitCancellingOnSignals(job);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const create::JobResult r = job.result();
    const create::JobProgress p = job.progress();
    const std::vector<std::string> log = job.takeLog();
    const int status = reportPackingJob("qvr-bench zip", r, log, interrupted);
    if (r.state != create::JobState::Finished) return status;
    printPriorityRefusal("qvr-bench zip", log);
    std::printf("%u entries, %lld bytes -> %lld stored bytes, %.3f s, %.1f MB/s\n", p.filesTotal,
                static_cast<long long>(p.bytesRead), static_cast<long long>(r.storedBytes), seconds,
                seconds > 0 ? p.bytesRead / seconds / 1e6 : 0.0);
    return status;
}
