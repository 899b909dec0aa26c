#pragma once
// What the fuzz targets of the foreign listing and extraction share: the first input byte picks
// the format (its extension), the rest is written to a file of a temporary folder with that
// extension, as the program finds archives on disk.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quindrell::fuzz {

// The extensions picked by the first byte (modulo their count).
inline constexpr std::array<const char*, 5> kForeignExtensions = {".zip", ".tar", ".tgz", ".tbz2", ".iso"};

// A folder of this process's own, made once.
inline const std::filesystem::path& fuzzFolder(const char* prefix) {
    static const std::filesystem::path dir = [prefix] {
        std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return std::filesystem::path(t);
    }();
    return dir;
}

// Writes data[1..size) to `folder`/"a" + the extension data[0] picks; the path.
inline std::filesystem::path writeForeignInput(const std::filesystem::path& folder, const std::uint8_t* data,
                                               std::size_t size) {
    const std::filesystem::path p = folder / (std::string("a") + kForeignExtensions[data[0] % kForeignExtensions.size()]);
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    return p;
}

}  // namespace quindrell::fuzz
