/*
 * Turns pictures into file bytes and back, and puts them on disk. Saving runs from
 * planPictureSave, which fixes path, format and quality, through encodePicture to writeFileWhole.
 * Loading takes the whole file into memory and lets its first bytes choose the codec, so the
 * extension counts only when saving.
 */
#include "core/identity/picture_file.h"

#include <unistd.h>

#include <atomic>
#include <random>

#include "core/common/byte_source.h"
#include "core/common/whole_file.h"
#include "core/identity/bmp_codec.h"
#include "core/identity/jpeg_codec.h"

namespace quindrell::identity {

namespace {

std::string lower(std::string s) {
    // ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), while the bytes of other
    // UTF-8 characters pass unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A fresh hidden name beside the target for each try: ".qdl-PID-N-R.tmp" (N counted over the
// process, R random), made with the usual permissions (0666 less the umask), 16 tries.
common::TempRule hiddenTemporary() {
    common::TempRule rule;
    rule.name = [](const std::string& path, unsigned) {
        static std::atomic<std::uint32_t> counter{0};
        std::random_device entropy;
        const std::size_t slash = path.find_last_of('/');
        // The temporary must share the target's folder, since a rename cannot cross file systems.
        // The slash is kept; a bare name gives an empty folder, hence the current directory.
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        return folder + ".qdl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(entropy()) + ".tmp";
    };
    rule.tries = 16;
    rule.mode = 0666;
    return rule;
}

}  // namespace

PictureSave planPictureSave(const std::string& chosen) {
    PictureSave plan;
    plan.path = chosen;
    const std::size_t slash = chosen.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = chosen.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "a.b/pic" the dot is at 1 and the name
    // starts at 4, so there is no extension.
    const bool hasExt = dot != std::string::npos && dot >= nameStart;
    const std::string ext = hasExt ? lower(chosen.substr(dot)) : std::string();
    if (ext == ".bmp") {
        plan.format = PictureFormat::Bmp;
    } else if (ext == ".jpg") {
        plan.format = PictureFormat::Jpeg;
        plan.quality = 92;
    } else {
        // "x.png" and "x" both become "x.jpg", and so does "x.jpeg", which is not matched above.
        plan.path = (hasExt ? chosen.substr(0, dot) : chosen) + ".jpg";
        plan.format = PictureFormat::Jpeg;
        plan.quality = 89;
        plan.renamed = true;
    }
    return plan;
}

std::vector<std::uint8_t> encodePicture(const RgbImage& image, PictureFormat format, int quality) {
    return format == PictureFormat::Bmp ? encodeBmp(image) : encodeJpeg(image, quality);
}

std::optional<RgbImage> decodePicture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decodeBmp(bytes);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decodeJpeg(bytes);
    return std::nullopt;
}

std::optional<RgbImage> loadPictureFile(const std::string& path) {
    auto in = common::FileSource::open(path);  // regular files only, never waiting on a pipe
    // The size is bounded before readRange has to hold that many bytes.
    if (!in || in->size() == 0 || in->size() > MAX_PICTURE_FILE) return std::nullopt;
    bool ok = false;
    const std::vector<std::uint8_t> bytes = in->readRange(0, in->size(), ok);
    if (!ok) return std::nullopt;
    return decodePicture(bytes);
}

WholeWrite writeFileWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
    common::WholeOutput out(hiddenTemporary());
    if (!out.create(path)) return WholeWrite::CannotCreate;
    out.write(bytes);
    // The result of the write is taken from commit() alone.
    return out.commit() ? WholeWrite::Written : WholeWrite::WriteFailed;
}

bool savePicture(const PictureSave& plan, const RgbImage& image) {
    const auto bytes = encodePicture(image, plan.format, plan.quality);
    // An empty encoding counts as failure and stops here, before the target is touched.
    return !bytes.empty() && writeFileWhole(plan.path, bytes) == WholeWrite::Written;
}

}  // namespace quindrell::identity
