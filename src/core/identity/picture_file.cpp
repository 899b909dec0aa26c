#include "core/identity/picture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <cstdio>

#include "core/common/byte_source.h"
#include "core/identity/bmp_codec.h"
#include "core/identity/jpeg_codec.h"

namespace quindrell::identity {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

PictureSave planPictureSave(const std::string& chosen) {
    PictureSave plan;
    plan.path = chosen;
    const std::size_t slash = chosen.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = chosen.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot >= nameStart;
    const std::string ext = hasExt ? lower(chosen.substr(dot)) : std::string();
    if (ext == ".bmp") {
        plan.format = PictureFormat::Bmp;
    } else if (ext == ".jpg") {
        plan.format = PictureFormat::Jpeg;
        plan.quality = 92;
    } else {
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
    if (!in || in->size() == 0 || in->size() > MAX_PICTURE_FILE) return std::nullopt;
    bool ok = false;
    const std::vector<std::uint8_t> bytes = in->readRange(0, in->size(), ok);
    if (!ok) return std::nullopt;
    return decodePicture(bytes);
}

WholeWrite writeFileWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A fresh name beside the target, created exclusively with the usual permissions (umask).
    static std::atomic<std::uint32_t> counter{0};
    std::random_device entropy;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + ".qdl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(entropy()) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return WholeWrite::CannotCreate;
    const bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return WholeWrite::WriteFailed;
    }
    return WholeWrite::Written;
}

bool savePicture(const PictureSave& plan, const RgbImage& image) {
    const auto bytes = encodePicture(image, plan.format, plan.quality);
    return !bytes.empty() && writeFileWhole(plan.path, bytes) == WholeWrite::Written;
}

}  // namespace quindrell::identity
