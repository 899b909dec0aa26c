/*
 * Converts pictures between RgbImage and BMP files held in memory. encodeBmp writes a single form,
 * 24 bits per pixel, uncompressed, while decodeBmp also reads palettes, colour masks and run
 * lengths. Decoding checks the header and the picture's size first, then reads the masks or the
 * palette, and only then the pixels, so the later steps rely on the earlier checks. Run-length
 * data pass through decodeRle to become palette indexes, and 16 and 32-bit pixels pass through
 * Mask. A header that is not accepted gives nullopt, but run-length data that stop early still
 * give a picture.
 */
#include "core/identity/bmp_codec.h"

#include <algorithm>
#include <array>

#include "core/common/bytes.h"

namespace quindrell::identity {

namespace {

constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;

// The palette indexes of a run-length encoded picture (8 or 4 bits per pixel), bottom row first in
// the data, given top row first. Pixels the data leave out (skipped by a jump, or after the end of
// a line or of the picture) keep index 0. Runs past the end of a line are cut there; the data end
// at the end-of-picture mark, at the last line, or where the bytes end.
std::vector<std::uint8_t> decodeRle(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                    bool four) {
    std::vector<std::uint8_t> index(static_cast<std::size_t>(width) * height, 0);
    std::size_t at = 0;
    std::uint32_t x = 0, row = 0;  // x stops at the width; row counted from the bottom
    // Index k of a run of pixels that starts in the byte(s) at `p`.
    const auto pixel = [four](const std::uint8_t* p, std::uint32_t k) {
        return four ? static_cast<std::uint8_t>(k % 2 == 0 ? p[k / 2] >> 4 : p[k / 2] & 15) : p[k];
    };
    const auto put = [&](std::uint32_t count, auto&& valueAt) {
        // The loop below tests row < height before it reads each code, so this row exists, and x
        // never passes the width, so width - x cannot wrap below zero.
        std::uint8_t* line = &index[static_cast<std::size_t>(height - 1 - row) * width];
        const std::uint32_t n = std::min(count, width - x);
        for (std::uint32_t k = 0; k < n; ++k) line[x + k] = valueAt(k);
        x += n;
    };
    while (row < height && at + 2 <= data.size()) {
        const std::uint8_t count = data[at];
        const std::uint8_t value = data[at + 1];
        at += 2;
        if (count > 0) {  // `count` pixels of one index, or of two alternating ones (4 bits)
            put(count, [&](std::uint32_t k) {
                return four ? static_cast<std::uint8_t>(k % 2 == 0 ? value >> 4 : value & 15) : value;
            });
        } else if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // jump right and up
            // The jump's two distances take another two bytes. A jump above the top row needs no
            // check here, since the loop condition ends the decoding before anything is put there.
            if (at + 2 > data.size()) break;
            x = std::min<std::uint32_t>(x + data[at], width);
            row += data[at + 1];
            at += 2;
        } else {  // `value` pixels as they stand, padded to a whole number of 16-bit words
            // With 4 bits per pixel, 5 pixels take 3 bytes and one byte of padding follows; with 8
            // bits, 4 pixels take 4 bytes and no padding. The whole run must be present, or
            // decoding stops with what it has.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            if (at + bytes > data.size()) break;
            const std::uint8_t* p = &data[at];
            put(value, [&](std::uint32_t k) { return pixel(p, k); });
            at += bytes + bytes % 2;
        }
    }
    return index;
}

// Position and width of a colour mask, to scale its value to 8 bits.
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // For 0x03E0 the shift is 5 and the width 5 bits. A zero mask returns early, as the first loop
    // would find no set bit to stop at, and `of` then gives 0 for that colour.
    explicit Mask(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1u) == 0) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1u) != 0) ++bits;
    }
    std::uint8_t of(std::uint32_t v) const {
        if (bits == 0) return 0;
        const std::uint32_t x = (v & mask) >> shift;
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // Adding max / 2 rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132, and
        // 31 gives 255. The product is taken in 64 bits because a wide mask's value times 255
        // would overflow 32.
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 255 + max / 2) / max);
    }
};

}  // namespace

std::vector<std::uint8_t> encodeBmp(const RgbImage& image) {
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) * 3 + 3) & ~3u;
    const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(image.height);
    // Filling with zeros also sets the header fields not written below and the padding at the end
    // of each row.
    std::vector<std::uint8_t> out(kFileHeader + kInfoHeader + dataSize, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    common::putLE32(p + 2, static_cast<std::uint32_t>(out.size()));
    common::putLE32(p + 10, kFileHeader + kInfoHeader);
    common::putLE32(p + 14, kInfoHeader);
    common::putLE32(p + 18, static_cast<std::uint32_t>(image.width));
    // A positive height says that the bottom row comes first, which is the order the loop below
    // writes.
    common::putLE32(p + 22, static_cast<std::uint32_t>(image.height));
    common::putLE16(p + 26, 1);
    common::putLE16(p + 28, 24);
    common::putLE32(p + 30, kBiRgb);
    common::putLE32(p + 34, dataSize);
    common::putLE32(p + 38, 3780);  // 96 pixels per inch
    common::putLE32(p + 42, 3780);
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* row = p + kFileHeader + kInfoHeader + static_cast<std::size_t>(image.height - 1 - y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* s = image.at(x, y);
            // BMP stores blue, green, red, while RgbImage holds red first.
            row[3 * x] = s[2];
            row[3 * x + 1] = s[1];
            row[3 * x + 2] = s[0];
        }
    }
    return out;
}

std::optional<RgbImage> decodeBmp(std::span<const std::uint8_t> b) {
    // 26 bytes are the file header and the smallest info header, enough for the two reads that
    // follow.
    if (b.size() < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t dataOffset = common::getLE32(&b[10]);
    const std::uint32_t headerSize = common::getLE32(&b[14]);
    if (headerSize != 12 && headerSize < kInfoHeader) return std::nullopt;
    if (kFileHeader + static_cast<std::uint64_t>(headerSize) > b.size()) return std::nullopt;

    // 64 bits hold the negated height even when the field is the lowest 32-bit number.
    std::int64_t width = 0, height = 0;
    std::uint32_t bpp = 0, compression = kBiRgb, paletteCount = 0;
    std::size_t paletteEntry = 4;
    if (headerSize == 12) {  // the old core header
        width = common::getLE16(&b[18]);
        height = static_cast<std::int16_t>(common::getLE16(&b[20]));
        if (common::getLE16(&b[22]) != 1) return std::nullopt;
        bpp = common::getLE16(&b[24]);
        paletteEntry = 3;
    } else {
        width = static_cast<std::int32_t>(common::getLE32(&b[18]));
        height = static_cast<std::int32_t>(common::getLE32(&b[22]));
        if (common::getLE16(&b[26]) != 1) return std::nullopt;
        bpp = common::getLE16(&b[28]);
        compression = common::getLE32(&b[30]);
        paletteCount = common::getLE32(&b[46]);
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // This stands before any allocation that depends on the picture's size, so a small file that
    // claims a huge picture is turned away cheaply.
    if (width <= 0 || height <= 0 || width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_PICTURE_PIXELS)
        return std::nullopt;

    // These defaults serve 32-bit pixels without masks of their own; their top byte is ignored.
    std::uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    if (compression == kBiBitfields) {
        if (bpp != 32 && bpp != 16) return std::nullopt;
        // The masks follow a 40-byte header; larger headers hold them in place.
        if (kFileHeader + 40ull + 12 > b.size()) return std::nullopt;
        for (int i = 0; i < 3; ++i) masks[i] = common::getLE32(&b[kFileHeader + 40 + 4 * i]);
    } else if (compression == kBiRle8 || compression == kBiRle4) {
        // Only bottom-up pictures of 8 or 4 bits per pixel are run-length encoded.
        if (bpp != (compression == kBiRle8 ? 8u : 4u) || topDown) return std::nullopt;
    } else if (compression != kBiRgb) {
        return std::nullopt;
    } else if (bpp == 16) {
        // Uncompressed 16-bit pixels have 5 bits for each colour, with the top bit unused.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;

    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    if (bpp <= 8) {
        const std::uint32_t maxEntries = 1u << bpp;
        // A count of 0 means a full palette, and a larger one is cut to what the pixels can
        // address: at 4 bits, 0 or 300 both become 16. Indexes past a shorter palette find the
        // zeros it was filled with and come out black.
        if (paletteCount == 0 || paletteCount > maxEntries) paletteCount = maxEntries;
        const std::uint64_t at = kFileHeader + static_cast<std::uint64_t>(headerSize);
        if (at + paletteCount * paletteEntry > b.size()) return std::nullopt;
        for (std::uint32_t i = 0; i < paletteCount; ++i) {
            const std::uint8_t* e = &b[at + i * paletteEntry];
            palette[i] = {e[2], e[1], e[0]};
        }
    }

    if (compression == kBiRle8 || compression == kBiRle4) {
        // Only the start of the data is checked, since decodeRle watches the end itself and leaves
        // missing pixels at index 0.
        if (dataOffset > b.size()) return std::nullopt;
        const std::vector<std::uint8_t> index = decodeRle(b.subspan(dataOffset), static_cast<std::uint32_t>(width),
                                                          static_cast<std::uint32_t>(height), compression == kBiRle4);
        RgbImage img(static_cast<int>(width), static_cast<int>(height));
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const auto& c = palette[index[static_cast<std::size_t>(y) * img.width + x]];
                std::copy(c.begin(), c.end(), img.at(x, y));
            }
        return img;
    }

    // Rows fill whole 32-bit words: 10 pixels of 1 bit round up to 32 bits, so 4 bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
    // The offset is compared first so that the subtraction cannot wrap. Unlike run-length data,
    // uncompressed data must hold every row in full.
    if (dataOffset > b.size() || stride * static_cast<std::uint64_t>(height) > b.size() - dataOffset)
        return std::nullopt;

    const Mask mr(masks[0]), mg(masks[1]), mb(masks[2]);
    RgbImage img(static_cast<int>(width), static_cast<int>(height));
    for (int y = 0; y < img.height; ++y) {
        // Row y of the image is counted from the end of the data unless the height was negative.
        const std::uint8_t* row = &b[dataOffset + stride * static_cast<std::uint64_t>(topDown ? y : img.height - 1 - y)];
        for (int x = 0; x < img.width; ++x) {
            std::uint8_t* d = img.at(x, y);
            switch (bpp) {
                case 24:
                    d[0] = row[3 * x + 2];
                    d[1] = row[3 * x + 1];
                    d[2] = row[3 * x];
                    break;
                case 32:
                case 16: {
                    const std::uint32_t v = bpp == 32 ? common::getLE32(row + 4 * x) : common::getLE16(row + 2 * x);
                    d[0] = mr.of(v);
                    d[1] = mg.of(v);
                    d[2] = mb.of(v);
                    break;
                }
                default: {
                    const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                    // The leftmost pixel sits in the highest bits. At 1 bit per pixel, x = 10 is
                    // in byte 1 with shift 8 - 1 - 2 = 5; at 4 bits, x = 1 is in byte 0 with shift
                    // 0; at 8 bits the shift is 0 throughout.
                    const std::uint32_t shift = 8 - bpp - static_cast<std::uint32_t>(bit % 8);
                    const std::uint32_t index = (row[bit / 8] >> shift) & ((1u << bpp) - 1);
                    d[0] = palette[index][0];
                    d[1] = palette[index][1];
                    d[2] = palette[index][2];
                }
            }
        }
    }
    return img;
}

}  // namespace quindrell::identity
