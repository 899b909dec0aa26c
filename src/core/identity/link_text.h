#pragma once
// The N4M link text: "n4mlink://" name ":" 96 hexadecimal digits ":" size ":" check "/", where the
// check is the byte sum of the identity and of the size's 8 bytes (least significant first).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive/records.h"

namespace quindrell::identity {

// The check number of an identity and a size.
std::uint32_t linkCheck(const archive::THASH& identity, std::int64_t size);

// A link for writing: the name's ":" and control characters become "_", so that the link always
// parses back to the same name.
std::string writeLink(std::string_view name, const archive::THASH& identity, std::int64_t size);

// Parses a link (scheme in any case, text after the final "/" ignored). The outputs are set only
// when the result is true.
bool LEERN4MLINK(std::string_view link, archive::THASH& identity, std::int64_t& size, std::string& name);

// The name of a link as the link-to-picture tool shows it: every | \ / : * ? " < > becomes "_".
std::string toolFileName(std::string_view linkName);

// The link of a picture file: the file's name without its folder, with its extension replaced
// by ".qvr" (appended when it has none).
std::string linkNameOfPictureFile(std::string_view path);

}  // namespace quindrell::identity
