#pragma once
// What the fuzz targets that write their input to disk share: a temporary folder of the process's
// own, the input written as a file, dialogs that answer every question so that a job goes on or
// ends, and, for the foreign formats, the file's extension picked by the input's first byte.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/dialogs.h"

namespace quindrell::fuzz {

// Every question answered so that the job goes on or ends; never a file dialog.
class FuzzDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view, platform::Buttons b) override {
        switch (b) {
            case platform::Buttons::YesNoCancelYesToAll:
            case platform::Buttons::YesNoYesToAll: return platform::Answer::YesToAll;
            case platform::Buttons::YesNo: return platform::Answer::Yes;
            case platform::Buttons::Ok: return platform::Answer::Ok;
            // A volume the walk refuses is passed over (the walk then goes on to the next one).
            case platform::Buttons::OkCancelIgnore: return platform::Answer::Ignore;
            default: return platform::Answer::Abort;
        }
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return std::nullopt; }
};

// A folder of this process's own below the temporary folder, made on the first call.
inline const std::filesystem::path& fuzzFolder(const char* prefix) {
    static const std::filesystem::path dir = [prefix] {
        std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return std::filesystem::path(t);
    }();
    return dir;
}

inline void putFile(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The extensions of the foreign formats, picked by the first input byte (modulo their count).
inline constexpr std::array<const char*, 5> kForeignExtensions = {".zip", ".tar", ".tgz", ".tbz2", ".iso"};

// Writes data[1..size) to `folder`/"a" + the extension data[0] picks (size >= 1); the path.
inline std::filesystem::path writeForeignInput(const std::filesystem::path& folder, const std::uint8_t* data,
                                               std::size_t size) {
    const std::filesystem::path p = folder / (std::string("a") + kForeignExtensions[data[0] % kForeignExtensions.size()]);
    putFile(p, data + 1, size - 1);
    return p;
}

}  // namespace quindrell::fuzz
