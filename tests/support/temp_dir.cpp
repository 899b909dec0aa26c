/*
 * Gives tests temporary folders, a switched working folder, shell commands and whole-file reads
 * and writes. The two classes undo their change in the destructor, where errors go into an
 * error_code because a destructor must not throw.
 */
#include "support/temp_dir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace quindrell::testing {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quindrell-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the path is taken from it after the call.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's rights from the folder; without them its entries could not
    // be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string runCommand(const std::string& commandLine, int* status) {
    std::string out;
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + commandLine);
    std::array<char, 65536> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // Output is read to its end before pclose waits, so a command with much output cannot block on
    // a full pipe. A command ended by a signal gives status -1.
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string shellWord(const std::string& text) {
    std::string out = "'";
    // A quote cannot stand inside single quotes, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::filesystem::path benchProgram() { return std::filesystem::path(QUINDRELL_BINARY_DIR) / "bench" / "qvr-bench"; }

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace quindrell::testing
