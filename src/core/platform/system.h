#pragma once
// The operating-system services that engines use, behind interfaces so that tests can inject a full
// disk, a failing rename, a fixed random source or a fixed clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quindrell::platform {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Free bytes available to the user on the file system holding `path` (nothing when unknown).
    virtual std::optional<std::uint64_t> freeSpace(const std::string& path) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool remove(const std::string& path) = 0;
};

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// Starts a program with an argument vector, never through a shell. Returns its exit status, 127
// when the program cannot be found or started.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual int run(const std::string& program, const std::vector<std::string>& args, bool wait) = 0;
};

// Where the file system that holds `path` is mounted, as the system's mount table names it (the
// longest mount point that `path`, made absolute with its links resolved, lies under); `path`
// itself when the table cannot be read.
std::string mountPointOf(const std::string& path);

// The real services of this machine.
FileSystem& systemFileSystem();
RandomSource& systemRandom();
Clock& systemClock();
ProcessLauncher& systemLauncher();

}  // namespace quindrell::platform
