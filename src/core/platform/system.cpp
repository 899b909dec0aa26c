/*
 * Implements the operating-system interfaces with POSIX and Linux calls, and finds mount points
 * from the kernel's mount table. The accessors at the end each hand out one object, built on first
 * use and shared by its callers; these objects hold no data of their own. Failures come back as an
 * empty optional, false or 127, except that the random source throws.
 */
#include "core/platform/system.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quindrell::platform {
namespace {

class RealFileSystem final : public FileSystem {
public:
    std::optional<std::uint64_t> freeSpace(const std::string& path) override {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
        // f_bavail counts blocks in units of f_frsize, so 1000 blocks of 4096 give 4096000 bytes;
        // the cast makes the product 64 bits wide.
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    bool rename(const std::string& from, const std::string& to) override {
        // An existing `to` is replaced in one step; the call fails when the two paths are on
        // different file systems.
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
};

class RealRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `done` until the buffer is full. Other errors throw, so that no caller goes
        // on with a partly filled buffer.
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("the system's random source failed");
            }
            done += static_cast<std::size_t>(n);
        }
    }
};

class RealClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class RealLauncher final : public ProcessLauncher {
public:
    int run(const std::string& program, const std::vector<std::string>& args, bool wait) override {
        // The pointers borrow the strings of `program` and `args`, which outlive the call; the
        // closing null ends the vector.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp searches PATH only for names without a slash; no shell is involved.
        if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return 127;
        // Here 0 means only that the program was started.
        if (!wait) return 0;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return 127;
        }
        // A program ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// A field of the mount table, its blanks written as octal escapes ("\\040").
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within a byte: "\040" gives 0 + 4 * 8 + 0 =
        // 32, a blank. Anything else after a backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// True when `path` is `mount` or lies under it.
bool under(const std::string& path, const std::string& mount) {
    // The root needs its own case: its slash is already part of the prefix, so the test below
    // would look for a second one.
    if (mount == "/") return !path.empty() && path[0] == '/';
    // The prefix must end at a path boundary, or "/home2" would count as under "/home".
    return path.compare(0, mount.size(), mount) == 0 && (path.size() == mount.size() || path[mount.size()] == '/');
}

}  // namespace

std::string mountPointOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path.empty() ? std::string(".") : path, ec);
    if (ec) return path;
    // The weak form accepts a path whose last parts do not exist yet.
    p = std::filesystem::weakly_canonical(p, ec);
    if (ec) return path;
    const std::string where = p.string();
    std::ifstream table("/proc/self/mounts");
    std::string best;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device, mount;
        if (!(fields >> device >> mount)) continue;
        mount = unescapeMountField(mount);
        // With "/" and "/home" mounted, "/home/a" matches both and the longer one wins, whatever
        // their order in the table.
        if (under(where, mount) && mount.size() > best.size()) best = mount;
    }
    return best.empty() ? path : best;
}

FileSystem& systemFileSystem() { static RealFileSystem fs; return fs; }
RandomSource& systemRandom() { static RealRandom r; return r; }
Clock& systemClock() { static RealClock c; return c; }
ProcessLauncher& systemLauncher() { static RealLauncher l; return l; }

}  // namespace quindrell::platform
