#pragma once
// Version numbers written into and required from the program's own files, and the version text
// shown in window captions.

#include <cstdint>

namespace quindrell::common {

// Program version as (major << 8) | minor, compared with the update server's answer.
inline constexpr std::uint16_t QKDP_VERSION = 0x0200;
// Version word after the magic of every QVR header and trailer.
inline constexpr std::uint16_t QKD_VERSION = 256;
// Version word of the .n4m recovery file (also the settings file's "Version" key).
inline constexpr std::uint16_t N4M_VERSION = 256;
// Version bytes of the file table and of the block table.
inline constexpr std::uint16_t QKD_BDF_VERSION = 10;
inline constexpr std::uint16_t QKD_BDB_VERSION = 10;
// Version word of the TVZ request file and version field of the TVQ answer file.
inline constexpr std::uint16_t QKD_TVZ_VERSION = 10;
inline constexpr std::uint32_t QKD_TVQ_VERSION = 10;
// Digest bytes kept per block in the block table (one SHA-256 digest).
inline constexpr std::uint8_t QKD_HS_B = 32;
// Start of the main window caption and of most window captions.
inline constexpr char QKD_VERSION_TEXTO[] = "Quindrell 200R v2.1";

}  // namespace quindrell::common
