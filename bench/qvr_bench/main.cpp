// qvr-bench: drives the engines without windows, for benchmarks and end-to-end tests.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "commands.h"
#include "core/common/catalogue.h"

namespace {

// Dispatches a command line to one of the engine commands through a table, and supplies the
// argument, signal and waiting helpers those commands share. main matches argv[1] against the
// table and hands the chosen command its arguments shifted by one, so that it finds its own name
// in argv[0]. A signal reaches a job in two steps: the handler sets a flag, then the ticker thread
// of waitTicking sees it and calls cancel. cancelOnSignals therefore has to run before the wait,
// or the signal still ends the process.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* arguments;  // its usage line after "qvr-bench NAME "
    const char* status;     // what its exit statuses mean
};

// main and usage both walk this table, so a new command becomes reachable and documented through
// its row alone. Continuation lines carry their own indentation, since usage prints the text as it
// is.
const Command kCommands[] = {
    {"create", cmdCreate,
     "ARCHIVE [--workers N] [--volume BYTES] [--pass1 P] [--pass2 P]\n"
     "                        [--protected PATH]... [--invisible PATH]... [--priority 0..6] PATH...",
     "0 the archive written with every file, 1 the job ran and something is not as asked (a file\n"
     "left out, a full disk, a write error, a cancel), 2 nothing was done (a usage error, settings\n"
     "refused)"},
    {"list", cmdList, "ARCHIVE [--pass1 P] [--pass2 P]",
     "0 every entry listed, 1 damaged or incomplete entries (or listed only up to damage),\n"
     "2 a usage error or an archive that cannot be read"},
    {"extract", cmdExtract, "ARCHIVE DEST [--workers N] [--pass1 P] [--pass2 P] [--priority 0..6]",
     "0 every entry extracted intact, 1 a file left out, damaged, short, not completed or the run\n"
     "cancelled (each named on standard error), 2 a usage error or an archive that cannot be read"},
    {"check", cmdCheck, "ARCHIVE", "0 intact, 1 damaged, 2 unreadable"},
    {"wipe", cmdWipe, "[--level 1..4] [--rename] PATH...", "0 every file destroyed, 1 some not, 2 a usage error"},
    {"n4m", cmdN4m, "ARCHIVE [--picture OUT.bmp|.jpg] [--recovery OUT.n4m]",
     "0 done, 1 the file is damaged (no recovery file), 2 unreadable or a write failed"},
    {"n4m-read", cmdN4mRead, "PICTURE|RECOVERY.n4m|LINK", "0 read, 2 nothing reads"},
    {"zip", cmdZip, "ARCHIVE [--level 0..4] [--workers N] [--priority 0..6] PATH...",
     "0 the archive written with every file, 1 the job ran and something is not as asked (a file\n"
     "left out, a full disk, a write error, a cancel), 2 nothing was done (a usage error)"},
    {"iso-head", cmdIsoHead, "OUT SYSTEM_ID VOLUME_ID IMAGE_SIZE", "0 written, 2 a usage error or a write failed"},
    {"request", cmdRequest, "ARCHIVE OUT.tvz",
     "0 the request written, 1 nothing to request (the archive is intact), 2 unreadable or an error"},
    {"answer", cmdAnswer, "REQUEST.tvz INTACT OUT.tvq",
     "0 the answer written, 3 the copy is not the same archive, 2 any other error"},
    {"rebuild", cmdRebuild, "ARCHIVE ANSWER.tvq OUT", "0 whole, 1 partial (bytes still missing), 2 an error"},
};

// Every command's usage line (`to` standard output for --help, else standard error).
int usage(std::FILE* to, int status) {
    const char* lead = "usage: ";
    for (const Command& c : kCommands) {
        // The first row is led by "usage: " and the later ones by seven blanks, the same width, so
        // the commands line up.
        std::fprintf(to, "%sqvr-bench %s %s\n", lead, c.name, c.arguments);
        lead = "       ";
    }
    if (to == stdout) std::fprintf(to, "\n\"qvr-bench COMMAND --help\" tells a command's exit statuses.\n");
    return status;
}

int usage() { return usage(stderr, 2); }

bool isHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

std::optional<long long> wholeNumberArgument(const char* text, long long min, long long max) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return std::nullopt;  // no blanks or "+" that strtoll would skip
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    // For "12k" strtoll stops at the k, so *end is not the terminator and nothing is returned.
    // ERANGE needs its own test because an overflow yields LLONG_MAX or LLONG_MIN, which a wide
    // enough range would let through.
    if (errno == ERANGE || *end != '\0' || n < min || n > max) return std::nullopt;
    return n;
}

namespace {
// Set by the handler and read by the thread that ticks: a lock-free atomic is safe for both (a
// volatile flag is safe only within the thread the handler interrupts).
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void onInterrupt(int) { gInterrupted.store(true); }
}  // namespace

void cancelOnSignals() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return gInterrupted.load(); }

bool waitTicking(const std::function<void()>& wait, const std::function<void()>& tick,
                 const std::function<void()>& cancel) {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, cancelled = false;
    std::thread ticker([&] {
        // The lock is held through cancel and tick and given up only inside wait_for. The waiting
        // thread needs it only after wait has returned, so a cancel that makes the job end cannot
        // deadlock with it.
        std::unique_lock lock(m);
        while (!ended) {
            // The interrupt flag stays set for good; testing cancelled first is what limits cancel
            // to one call.
            if (!cancelled && interruptRequested()) {
                cancelled = true;
                cancel();
            }
            tick();
            cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return ended; });
        }
    });
    wait();
    {
        // Setting ended under the lock keeps the change from falling between the ticker's test of
        // the predicate and its going to sleep, where the notification would be lost and the
        // return delayed by up to 20 ms.
        std::lock_guard lock(m);
        ended = true;
    }
    cv.notify_one();
    ticker.join();
    // After the join no other thread runs tick, so this call needs no lock. It is also the only
    // tick when the job ended before the ticker's first pass.
    tick();
    return cancelled;
}

std::optional<quindrell::common::ThreadPriority> priorityArgument(const char* text) {
    const auto n = wholeNumberArgument(text, 0, 6);
    if (!n) return std::nullopt;
    return quindrell::common::priorityFromIndex(static_cast<int>(*n));
}

void printPriorityRefusal(const char* command, const std::vector<std::string>& log) {
    const std::string refused(quindrell::common::DT(quindrell::common::kPriorityRefusedLog));
    for (const std::string& line : log)
        if (line == refused) std::fprintf(stderr, "%s: %s\n", command, line.c_str());
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (isHelp(argv[1]) || std::strcmp(argv[1], "help") == 0) return usage(stdout, 0);
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        // Help is recognised only as the sole argument: "zip --help" is answered here, while "zip
        // a.zip --help" goes on to cmdZip, which refuses it as an unknown option.
        if (argc == 3 && isHelp(argv[2])) {
            std::printf("usage: qvr-bench %s %s\nexit status: %s\n", c.name, c.arguments, c.status);
            return 0;
        }
        return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "qvr-bench: unknown command \"%s\"\n", argv[1]);
    return usage();
}
