#pragma once
// A small file system of its own, for tests of a destination that fills up: a tmpfs of a given size
// mounted on a folder while the object lives. Mounting needs root; ok() is false elsewhere (why()
// says why), and the test skips itself.

#include <filesystem>
#include <map>
#include <string>

namespace quindrell::testing {

class SmallDisk {
public:
    // `readOnly`: mounted read-only, so that nothing can be made in it.
    SmallDisk(std::filesystem::path folder, int kilobytes, bool readOnly = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool ok_ = false;
    std::string why_;
};

// Every regular file under `root`, hidden ones too: relative name -> content.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root);

}  // namespace quindrell::testing
