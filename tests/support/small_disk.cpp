/*
 * Mounts a tmpfs for the life of an object and reads folder trees back into a map. A failed mount
 * is kept as a reason instead of thrown.
 */
#include "support/small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"

namespace quindrell::testing {

SmallDisk::SmallDisk(std::filesystem::path folder, int kilobytes, bool readOnly) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        why_ = "mounting a small file system needs root";
        return;
    }
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
        why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
        return;
    }
    ok_ = true;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while files in it are still open. Without a
    // mount of its own the destructor leaves the folder alone.
    if (ok_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::map<std::string, std::string> filesUnder(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    // Iterating over a missing root would throw; it counts as empty.
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = readFile(e.path());
    return out;
}

}  // namespace quindrell::testing
