// qvr-bench wipe [--level 1..4] [--rename] PATH...
//
// Secure deletion of the named files and of the files inside the named folders (symbolic links are
// removed themselves, never followed), with the levels of the wiper window: 1, 2, 5 or 10 passes (level 2
// unless given). Names are taken exactly as given, relative ones against the working folder; a
// file reached twice (a folder and a file in it) is wiped once. SIGINT or SIGTERM cancels the run:
// the file being overwritten keeps its name and is logged as partly overwritten.
// Standard output: the run's log lines, names escaped; standard error: the names not found.
// Exit status: 0 every file destroyed, 1 some not (missing, failed, left for their hard links, or
// the run cancelled), 2 bad arguments.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/create/file_search.h"
#include "core/wipe/wipe_job.h"

using namespace quindrell;

namespace {

void printLog(wipe::WipeJob& job) {
    for (const std::string& line : job.takeLog()) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int cmdWipe(int argc, char** argv) {
    wipe::WipeSettings settings;
    settings.level = 2;  // the window's default level; renaming only when asked
    settings.rename = false;
    std::vector<std::string> paths;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
        if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            const auto level = wholeNumberArgument(argv[++i], 1, 4);
            bad = !level;
            settings.level = static_cast<int>(level.value_or(0));
        } else if (std::strcmp(argv[i], "--rename") == 0) {
            settings.rename = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            bad = true;
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (bad || paths.empty()) {
        std::fprintf(stderr, "usage: qvr-bench wipe [--level 1..4] [--rename] PATH...\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);

    create::SearchCounters counters;
    std::atomic<bool> stop{false};
    create::SearchTexts searchTexts;
    const create::SearchResult found = create::searchFiles(paths, counters, stop, searchTexts, create::Links::Keep);
    for (const std::string& line : counters.errorLinesCopy()) std::fprintf(stderr, "%s\n", line.c_str());

    cancelOnSignals();

    wipe::WipeJob job(found.files, found.bytes, settings, wipe::WipeTexts::fromCatalogue());
    job.start();
    waitTicking([&] { job.wait(); }, [&] { printLog(job); },
                [&] {
                    job.cancel();
                    std::fprintf(stderr, "%s\n", std::string(common::DT(common::msg::DES_TEXT2)).c_str());
                });
    return job.failedCount() == 0 && counters.errors.load() == 0 && !job.cancelled() ? 0 : 1;
}
