/*
 * Compares files by what stat reports, not by path text, so a hard link, symbolic link or other
 * spelling of an input's path still matches.
 */
#include "core/repair/exchange_file.h"

#include <sys/stat.h>

namespace quindrell::repair {

bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool isOneOfInputs(const std::string& output, const std::vector<std::string>& inputs) {
    std::uint64_t dev = 0, ino = 0;
    // An output not yet created matches nothing.
    if (!fileIdentity(output, dev, ino)) return false;
    for (const std::string& in : inputs) {
        std::uint64_t d = 0, i = 0;
        // Inode numbers are unique only within one device, so both must agree; an input that stat
        // fails on is skipped.
        if (fileIdentity(in, d, i) && d == dev && i == ino) return true;
    }
    return false;
}

}  // namespace quindrell::repair
