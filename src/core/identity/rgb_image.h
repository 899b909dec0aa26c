#pragma once
// A picture held as 8-bit red, green and blue per pixel, rows from the top, no padding. The code
// picture is drawn into and read from this form; the BMP and JPEG codecs convert it to and from
// files, and the windows only show it.

#include <cstdint>
#include <vector>

namespace quindrell::identity {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    RgbImage() = default;
    RgbImage(int w, int h, std::uint8_t fill = 255)
        : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, fill) {}

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3]; }
    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    }
};

// Largest picture the codecs accept (either side), so that a hostile header cannot make them
// allocate without bound.
inline constexpr int MAX_PICTURE_SIDE = 16384;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 16ull * 1024 * 1024;

}  // namespace quindrell::identity
