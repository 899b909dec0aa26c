#pragma once
// The built-in values of the QVR and QKD2 formats, in one place.
//
// Every writer and reader of the program (creation, extraction, listing, integrity check, repair)
// takes these values from here; an archive can only be read back with the same values. They were
// chosen once and are frozen: changing any byte below makes every existing archive unreadable.

#include <array>
#include <cstdint>
#include <string_view>

namespace quindrell::archive {

// ---- Open-block key text ------------------------------------------------------------------------
// Key text of the blocks of normal (unprotected) files. It is built from four pieces joined in
// this order: a three-letter prefix, PDTT1 (7 characters), the decimal digits of PDTT2 and PDTT3
// (8 characters). Only its first 16 UTF-16 code units form the 256-bit key
// ("QrvTessera178825").
inline constexpr std::string_view kOpenBlockKeyPrefix = "Qrv";
inline constexpr std::string_view PDTT1 = "Tessera";
inline constexpr std::uint32_t PDTT2 = 1788253716u;
inline constexpr std::string_view PDTT3 = "Nimbrath";
// The four pieces joined. This is the default; a setting may name the key text explicitly, and it
// must then carry this same value for archives to stay readable (see JobKeys in qvr_keys.h).
inline constexpr std::string_view kDefaultOpenBlockKeyText = "QrvTessera1788253716Nimbrath";

// ---- Initial vectors ----------------------------------------------------------------------------
// Fixed block vector: IV of the blocks of normal and of invisible files (8 fixed bytes, 8 zeros).
inline constexpr std::array<std::uint8_t, 16> kFixedBlockVector = {
    0x51, 0x0C, 0x32, 0xD8, 0xAC, 0x1C, 0x66, 0xF3, 0, 0, 0, 0, 0, 0, 0, 0};
// Invisible-table vector: IV of the enciphered invisible section (11 fixed bytes, 5 zeros).
inline constexpr std::array<std::uint8_t, 16> kInvisibleTableVector = {
    0x3A, 0xCB, 0x98, 0x88, 0xB2, 0x52, 0xE7, 0xF7, 0x87, 0xC9, 0x0B, 0, 0, 0, 0, 0};

// ---- Fallback key text --------------------------------------------------------------------------
// Key text of protected or invisible blocks when the conditioned pass phrase is shorter than
// 3 bytes in UTF-8 (10 decimal digits).
inline constexpr std::string_view kFallbackKeyText = "8291047815";

// ---- Markers ------------------------------------------------------------------------------------
// Name marker: the 5 bytes put before the zlib stream of a protected entry's name before it is
// enciphered: a 3-byte tag and a 16-bit little-endian word (0x87FE). Deciphering a stored name to
// a text that starts with these bytes proves pass phrase 1.
inline constexpr std::array<std::uint8_t, 5> kNameMarker = {'Q', 'n', 'm', 0xFE, 0x87};
// Section marker: the first 6 bytes of the invisible section before encipherment: a 4-byte tag
// and two single bytes. Deciphering the section to a text that starts with them proves pass
// phrase 2.
inline constexpr std::array<std::uint8_t, 6> kSectionMarker = {'Q', 'I', 'N', 'V', 0x67, 0xC3};

// ---- QKD2 (old format, read only) ---------------------------------------------------------------
// The 16 bytes at offset 4 of a QKD2 archive (after its "QKD2" tag).
inline constexpr std::array<std::uint8_t, 4> kQkd2Tag = {'Q', 'K', 'D', '2'};
inline constexpr std::array<std::uint8_t, 16> kQkd2Signature = {
    0x02, 0x6A, 0xB8, 0xC4, 0x22, 0xD1, 0x98, 0x68, 0x5F, 0xB6, 0xAE, 0x12, 0x6B, 0x82, 0x4A, 0x1E};

}  // namespace quindrell::archive
