#pragma once
// Names in a QVR archive: the stored name of an entry (the zlib stream of its UTF-16LE path, with
// the name marker and encipherment for a protected entry), and the file names of the volumes of a
// split archive.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/qvr_basics.h"

namespace quindrell::archive {

// Largest stored name accepted when inflating a name (UTF-16 bytes); longer names are damage.
inline constexpr std::size_t kMaxNameBytes = 1u << 20;

// ---- Stored names -------------------------------------------------------------------------------

// A relative path in UTF-8 with "/" separators becomes the zlib stream (level 9) of its UTF-16LE
// code units with every "/" replaced by "\". Invalid UTF-8 sequences become U+FFFD.
// Error: TooLarge when the stream is longer than 65,535 bytes.
Decoded<std::vector<std::uint8_t>> makeStoredName(std::string_view utf8Path);
// The name marker followed by the stream above, enciphered with the key text (conditioned pass
// phrase 1, no fallback) and IV (the random vector). Error: TooLarge as above (limit 65,530).
Decoded<std::vector<std::uint8_t>> makeProtectedName(std::string_view utf8Path,
                                                    std::u16string_view keyText, const Vector16& iv);

// Inflates a stored (unprotected) name and returns it in UTF-8 with every "\" replaced by "/";
// unpaired surrogates become U+FFFD. Errors: BadStream, BadText, TooLarge (over kMaxNameBytes).
Decoded<std::string> decodeStoredName(std::span<const std::uint8_t> stored);
// True when decodeStoredName would decode the name (without making its text).
bool storedNameDecodes(std::span<const std::uint8_t> stored);
// True when the stored bytes of a protected name decipher to a text starting with the name marker
// (the proof of pass phrase 1).
bool protectedNameMatches(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                          const Vector16& iv);
// Deciphers, checks the marker and inflates. Errors: WrongKey, then those of decodeStoredName.
Decoded<std::string> decodeProtectedName(std::span<const std::uint8_t> stored,
                                         std::u16string_view keyText, const Vector16& iv);

// ---- Volume names -------------------------------------------------------------------------------

// The chosen archive name with its extension (from the last "." of the last path component)
// replaced by "." + n in at least four digits + ".qvr": backup.qvr, 1 -> backup.0001.qvr;
// 10000 -> backup.10000.qvr. A name without extension gets the suffix appended.
std::string volumeFileName(std::string_view chosenName, std::uint32_t n);

}  // namespace quindrell::archive
