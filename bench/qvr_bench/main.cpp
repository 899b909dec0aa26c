// qvr-bench: drives the engines without windows, for benchmarks and end-to-end tests.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common/catalogue.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"create", cmdCreate},
    {"list", cmdList},
    {"extract", cmdExtract},
    {"check", cmdCheck},
    {"wipe", cmdWipe},
    {"n4m", cmdN4m},
    {"n4m-read", cmdN4mRead},
    {"zip", cmdZip},
    {"iso-head", cmdIsoHead},
    {"request", cmdRequest},
    {"answer", cmdAnswer},
    {"rebuild", cmdRebuild},
};

int usage() {
    std::fprintf(stderr,
                 "usage: qvr-bench create ARCHIVE [--workers N] [--volume BYTES] [--pass1 P] [--pass2 P]\n"
                 "                        [--protected PATH]... [--invisible PATH]... [--priority 0..6] PATH...\n"
                 "       qvr-bench list ARCHIVE [--pass1 P] [--pass2 P]\n"
                 "       qvr-bench extract ARCHIVE DEST [--workers N] [--pass1 P] [--pass2 P] [--priority 0..6]\n"
                 "       qvr-bench check ARCHIVE\n"
                 "       qvr-bench wipe [--level 1..4] [--rename] PATH...\n"
                 "       qvr-bench n4m ARCHIVE [--picture OUT.bmp|.jpg] [--recovery OUT.n4m]\n"
                 "       qvr-bench n4m-read PICTURE|RECOVERY.n4m|LINK\n"
                 "       qvr-bench zip ARCHIVE [--level 0..4] [--workers N] [--priority 0..6] PATH...\n"
                 "       qvr-bench iso-head OUT SYSTEM_ID VOLUME_ID IMAGE_SIZE\n"
                 "       qvr-bench request ARCHIVE OUT.tvz\n"
                 "       qvr-bench answer REQUEST.tvz INTACT OUT.tvq\n"
                 "       qvr-bench rebuild ARCHIVE ANSWER.tvq OUT\n");
    return 2;
}

}  // namespace

std::optional<long long> wholeNumberArgument(const char* text, long long min, long long max) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return std::nullopt;  // no blanks or "+" that strtoll would skip
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != '\0' || n < min || n > max) return std::nullopt;
    return n;
}

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }
}  // namespace

void cancelOnSignals() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return gInterrupted != 0; }

std::optional<quindrell::platform::ThreadPriority> priorityArgument(const char* text) {
    const auto n = wholeNumberArgument(text, 0, 6);
    if (!n) return std::nullopt;
    return quindrell::platform::priorityFromIndex(static_cast<int>(*n));
}

void printPriorityRefusal(const char* command, const std::vector<std::string>& log) {
    const std::string refused(quindrell::DT(quindrell::platform::kPriorityRefusedLog));
    for (const std::string& line : log)
        if (line == refused) std::fprintf(stderr, "%s: %s\n", command, line.c_str());
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "qvr-bench: unknown command \"%s\"\n", argv[1]);
    return usage();
}
