#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>

namespace quindrell::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `folder` the working folder while it lives, then goes back.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Runs a shell command line built by a test (fixed tools and temporary paths only) and returns its
// standard output; `status` receives the exit status.
std::string runCommand(const std::string& commandLine, int* status = nullptr);
// One word for the shell, whatever bytes it holds (single-quoted).
std::string shellWord(const std::string& text);
// The engine driver qvr-bench of this build.
std::filesystem::path benchProgram();
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace quindrell::testing
