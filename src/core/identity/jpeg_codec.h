#pragma once
// JPEG reading and writing through libjpeg-turbo. Decoding is pinned to the accurate integer IDCT:
// the fast one blurs the 3-pixel cells of a code picture enough that black cells read as white.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/identity/rgb_image.h"

namespace quindrell::identity {

// Baseline JPEG at `quality` (1 to 100). Empty when libjpeg refuses the picture.
std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality);
// Nothing when the bytes are not a JPEG picture that decodes (or larger than MAX_PICTURE_*).
std::optional<RgbImage> decodeJpeg(std::span<const std::uint8_t> bytes);

}  // namespace quindrell::identity
