#pragma once
// The file name extensions of the foreign formats: the one table that tells a foreign archive by
// its name, for the readers, for the routes by which a file comes into the program and for the
// open dialog's list of formats.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/formats/foreign_reader.h"

namespace quindrell::formats {

struct ForeignExtension {
    std::string_view upper;  // with its dot, in ASCII upper case: ".ZIP"
    ForeignKind kind;
};

// In the order the open dialog lists them.
inline constexpr std::array<ForeignExtension, 8> FOREIGN_EXTENSIONS = {{
    {".ZIP", ForeignKind::Zip},
    {".TAR", ForeignKind::Tar},
    {".TGZ", ForeignKind::Gzip},
    {".GZ", ForeignKind::Gzip},
    {".BZ2", ForeignKind::Bzip2},
    {".TBZ2", ForeignKind::Bzip2},
    {".TB2", ForeignKind::Bzip2},
    {".ISO", ForeignKind::Iso},
}};

// The text from the last dot of the file name (not of its folders) on, in ASCII upper case;
// empty when the file name has no dot. "x.tar.gz" gives ".GZ".
std::string upperExtension(std::string_view path);

// The kind an extension calls for (given with its dot, in ASCII upper case); nothing for any other.
constexpr std::optional<ForeignKind> foreignKindOfExtension(std::string_view upper) {
    for (const ForeignExtension& e : FOREIGN_EXTENSIONS)
        if (e.upper == upper) return e.kind;
    return std::nullopt;
}

}  // namespace quindrell::formats
