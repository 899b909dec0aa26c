#pragma once
// The N4M code picture: a 249 x 54 picture that carries an archive's 48-byte identity, its size and
// up to 40 UTF-16 units of a name as black 3 x 3 cells on white, with two sums that the reader
// checks and four dark finder squares.
//
// Layout (x to the right, y down): a blue border, a white field (2,2)-(247,52), a double frame and
// the letter "Q" in the left box, the data band D (71 columns of 8 cells from x 33, y 3) and the
// name band N (81 columns from x 3, y 27). A column is one byte, bit 0 on top.
//   D[0..47] identity, D[48..55] size (little-endian), D[56..59] sum of D[0..55],
//   D[60..63] sum of N[0..80], D[64..70] zero.
//   N: the name's first 40 code units, high byte first; the rest zero.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive/records.h"
#include "core/identity/rgb_image.h"

namespace quindrell::identity {

inline constexpr int CODE_WIDTH = 249;
inline constexpr int CODE_HEIGHT = 54;
inline constexpr std::size_t CODE_NAME_UNITS = 40;

// The first 48 bytes of an identity field (the records keep 49).
archive::THASH ARRAYTOTHASH(const std::uint8_t* bytes);

// Draws the picture into `bitmap`, which becomes 249 x 54; every pixel is painted.
void CREARN4MCOD(const archive::THASH& identity, std::int64_t size, std::u16string_view name, RgbImage& bitmap);
RgbImage drawCodePicture(const archive::THASH& identity, std::int64_t size, std::u16string_view name);

// Decodes a picture. True with the outputs set when it is a valid code picture; the name is the
// stored one without leading and trailing blanks or control characters, followed by ".qvr".
bool LEERN4MCOD(const RgbImage& bitmap, archive::THASH& identity, std::int64_t& size, std::u16string& name);

// The name that a picture of an archive file should carry: the file name without its folder and,
// since the reader appends ".qvr", without a final ".qvr" or ".n4m" (any case).
std::u16string pictureName(std::string_view fileNameUtf8);

}  // namespace quindrell::identity
