#pragma once
// A small BMP codec. Writes 24-bit uncompressed pictures, bottom row first. Reads uncompressed
// pictures of 1, 4, 8, 16, 24 and 32 bits per pixel (16 and 32 bits also with bit-field masks),
// stored bottom up or top down, and run-length encoded ones of 8 and 4 bits per pixel; every size
// and offset is checked against the bytes present.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/identity/rgb_image.h"

namespace quindrell::identity {

std::vector<std::uint8_t> encodeBmp(const RgbImage& image);
// Nothing when the bytes are not a BMP picture this codec reads.
std::optional<RgbImage> decodeBmp(std::span<const std::uint8_t> bytes);

}  // namespace quindrell::identity
