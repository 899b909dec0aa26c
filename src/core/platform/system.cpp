#include "platform/system.h"

#include <cerrno>
#include <cstdio>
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
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    bool rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
};

class RealRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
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
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp searches PATH only for names without a slash; no shell is involved.
        if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return 127;
        if (!wait) return 0;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return 127;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

}  // namespace

FileSystem& systemFileSystem() { static RealFileSystem fs; return fs; }
RandomSource& systemRandom() { static RealRandom r; return r; }
Clock& systemClock() { static RealClock c; return c; }
ProcessLauncher& systemLauncher() { static RealLauncher l; return l; }

}  // namespace quindrell::platform
