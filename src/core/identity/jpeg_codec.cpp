/*
 * Converts between RgbImage and JPEG bytes in memory through libjpeg. Both directions install the
 * error handlers, set the jump point, create and configure the libjpeg object, move one row at a
 * time and destroy the object. A fatal libjpeg error lands at the jump point, which releases the
 * object and returns an empty result. Decoding checks dimensions and colour space before it
 * allocates the picture.
 */
#include "core/identity/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace quindrell::identity {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// caller's setjmp. Nothing with a destructor lives between the setjmp and the libjpeg calls.
struct ErrorManager {
    // Must stay the first member: cinfo->err points at pub, and onError casts that pointer back to
    // the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr) {}  // warnings are not printed

// Progressive files can hold any number of scans; a hostile one with thousands would take long.
constexpr int kMaxScans = 256;
// libjpeg calls this repeatedly while it works. From scan 257 on it raises a fatal error, so
// decodeJpeg returns nothing.
void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans) cinfo->err->error_exit(cinfo);
    }
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality) {
    if (image.empty()) return {};
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The handlers must be in place before jpeg_create_compress, which can itself fail. Zeroing
    // cinfo makes destroying it harmless even then.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before. They also reset the
    // quantisation tables and dct_method, so both are chosen afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.at(0, static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg allocated this buffer and leaves it to the caller, so it is copied and then freed.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::optional<RgbImage> decodeJpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    // The picture is allocated before the jump point so that a jump never skips its destructor.
    RgbImage img;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    // This has to follow jpeg_create_decompress, which clears the structure except for the error
    // pointer.
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // The product is taken in 64 bits so that it cannot wrap. CMYK pictures are refused because
    // libjpeg does not convert them to RGB.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0 ||
        cinfo.image_width > static_cast<JDIMENSION>(MAX_PICTURE_SIDE) ||
        cinfo.image_height > static_cast<JDIMENSION>(MAX_PICTURE_SIDE) ||
        static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > MAX_PICTURE_PIXELS ||
        (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
         cinfo.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    img.rgb.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.at(0, static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

}  // namespace quindrell::identity
