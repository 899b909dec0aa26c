#pragma once
// Code pictures as files: reading by content (BMP or JPEG, whatever the extension says), the save
// rule of the picture windows, and writing whole files only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/identity/rgb_image.h"

namespace quindrell::identity {

enum class PictureFormat { Bmp, Jpeg };

// Where and how a picture chosen under `chosen` is saved: ".bmp" (any case) as BMP; ".jpg" as
// JPEG at quality 92; any other extension or none: the extension becomes ".jpg" (appended when
// there is none) and the picture a JPEG at quality 89.
struct PictureSave {
    std::string path;
    PictureFormat format = PictureFormat::Jpeg;
    int quality = 92;
    bool renamed = false;  // path differs from the chosen name
};
PictureSave planPictureSave(const std::string& chosen);

// The bytes of a picture in a format.
std::vector<std::uint8_t> encodePicture(const RgbImage& image, PictureFormat format, int quality);

// Decodes BMP or JPEG bytes, told apart by their first bytes.
std::optional<RgbImage> decodePicture(std::span<const std::uint8_t> bytes);

// Files larger than this are not pictures this program reads.
inline constexpr std::uint64_t MAX_PICTURE_FILE = 64ull * 1024 * 1024;
std::optional<RgbImage> loadPictureFile(const std::string& path);

// Writes `bytes` under a temporary name in the folder of `path` and renames it to `path` once it is
// complete. Nothing is left behind when a step fails.
enum class WholeWrite { Written, CannotCreate, WriteFailed };
WholeWrite writeFileWhole(const std::string& path, std::span<const std::uint8_t> bytes);

bool savePicture(const PictureSave& plan, const RgbImage& image);

}  // namespace quindrell::identity
