/*
 * Turns an archive's identity, size and name into black cells on a fixed-size picture, and back.
 * CREARN4MCOD packs them into the byte arrays D and N, adds byte sums and paints one cell per set
 * bit. LEERN4MCOD samples the same positions, rebuilds both arrays and compares the sums before it
 * sets an output. The two share their cell coordinates, so an offset changed in one must change in
 * the other.
 */
#include "core/identity/code_picture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/archive/qvr_text.h"
#include "core/common/bytes.h"

namespace quindrell::identity {

namespace {

constexpr int kDataColumns = 71;
// Forty name units take 80 columns; the 81st stays zero but is still read and summed.
constexpr int kNameColumns = 81;

struct Colour {
    std::uint8_t r, g, b;
};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlue{0, 0, 255};

// Fills the pixels left..right-1 x top..bottom-1, clipped to the picture.
void fill(RgbImage& img, int left, int top, int right, int bottom, Colour c) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, img.width);
    bottom = std::min(bottom, img.height);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

// One-pixel outline of the rectangle left..right-1 x top..bottom-1.
void outline(RgbImage& img, int left, int top, int right, int bottom) {
    fill(img, left, top, right, top + 1, kBlack);
    fill(img, left, bottom - 1, right, bottom, kBlack);
    fill(img, left, top, left + 1, bottom, kBlack);
    fill(img, right - 1, top, right, bottom, kBlack);
}

// The letter of the left box: a ring with a tail, drawn only inside the inner frame (x 4..29,
// y 4..23), so that it never reaches the data cells or the name band whatever its shape.
void letter(RgbImage& img) {
    constexpr int kClipLeft = 4, kClipTop = 4, kClipRight = 30, kClipBottom = 24;
    constexpr double cx = 16.5, cy = 12.5, rx = 7.0, ry = 8.5, stroke = 2.2;
    for (int y = kClipTop; y < kClipBottom; ++y)
        for (int x = kClipLeft; x < kClipRight; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // A pixel belongs to the ring when it lies inside the outer ellipse and outside one
            // shrunk by the stroke. Pixel (10, 12) is 6 left of the centre: outer is 36/49, about
            // 0.73, and inner is 36/23.04, about 1.56, so it is painted.
            const double outer = std::pow((px - cx) / rx, 2) + std::pow((py - cy) / ry, 2);
            const double inner = std::pow((px - cx) / (rx - stroke), 2) + std::pow((py - cy) / (ry - stroke), 2);
            bool on = outer <= 1.0 && inner >= 1.0;
            // Tail: a short diagonal stroke through the lower right of the ring.
            const double t = ((px - 17.5) + (py - 16.5)) / 2.0;
            const double off = std::abs((px - 17.5) - (py - 16.5)) / std::sqrt(2.0);
            if (t >= 0.0 && t <= 5.0 && off <= 1.1) on = true;
            if (on) fill(img, x, y, x + 1, y + 1, kBlack);
        }
}

// The limit leaves room for black that lossy compression has lightened, while the blue of the
// border fails on its third channel.
bool dark(const RgbImage& img, int x, int y) {
    const std::uint8_t* p = img.at(x, y);
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}

// All nine pixels of the cell at (x, y) are dark.
bool cellSet(const RgbImage& img, int x, int y) {
    // One light pixel makes the bit 0, which lowers the byte; the sums in LEERN4MCOD are there to
    // notice that.
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx)
            if (!dark(img, x + dx, y + dy)) return false;
    return true;
}

std::uint32_t byteSum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return s;
}

bool blankOrControl(char16_t u) { return u <= u' '; }

}  // namespace

archive::THASH ARRAYTOTHASH(const std::uint8_t* bytes) {
    archive::THASH h{};
    std::copy(bytes, bytes + h.size(), h.begin());
    return h;
}

void CREARN4MCOD(const archive::THASH& identity, std::int64_t size, std::u16string_view name, RgbImage& bitmap) {
    std::array<std::uint8_t, kNameColumns> N{};
    // A longer name is cut without an error. A shorter one leaves zero units behind it, and the
    // reader stops at the first of them.
    const std::size_t units = std::min(name.size(), CODE_NAME_UNITS);
    for (std::size_t k = 0; k < units; ++k) {
        N[2 * k] = static_cast<std::uint8_t>(name[k] >> 8);
        N[2 * k + 1] = static_cast<std::uint8_t>(name[k] & 0xFF);
    }
    std::array<std::uint8_t, kDataColumns> D{};
    std::copy(identity.begin(), identity.end(), D.begin());
    common::putLE64(&D[48], static_cast<std::uint64_t>(size));
    // The size must already be in D, since this sum covers bytes 0 to 55. The next sum covers all
    // of N, its zero tail included.
    common::putLE32(&D[56], byteSum(D.data(), 56));
    common::putLE32(&D[60], byteSum(N.data(), N.size()));

    bitmap = RgbImage(CODE_WIDTH, CODE_HEIGHT);
    // Later fills paint over earlier ones, so the order runs from background to cells. The blue
    // left uncovered is a border 2 pixels wide on each side.
    fill(bitmap, 0, 0, CODE_WIDTH, CODE_HEIGHT, kBlue);
    fill(bitmap, 2, 2, 247, 52, kWhite);
    outline(bitmap, 2, 2, 32, 26);
    outline(bitmap, 3, 3, 31, 25);
    outline(bitmap, 15, 13, 18, 16);
    // These four squares are what LEERN4MCOD looks for first; of the lower two it samples only
    // rows 20 to 23.
    fill(bitmap, 4, 4, 8, 8, kBlack);
    fill(bitmap, 4, 20, 8, 25, kBlack);
    fill(bitmap, 26, 4, 30, 8, kBlack);
    fill(bitmap, 26, 20, 30, 25, kBlack);
    letter(bitmap);
    // Byte i selects the column and bit b the row. With D[2] = 0x41, bits 0 and 6 paint the cells
    // at (39, 3) and (39, 21); a zero bit leaves the white field.
    for (int i = 0; i < kDataColumns; ++i)
        for (int b = 0; b < 8; ++b)
            if ((D[i] >> b) & 1) fill(bitmap, 33 + 3 * i, 3 + 3 * b, 36 + 3 * i, 6 + 3 * b, kBlack);
    for (int i = 0; i < kNameColumns; ++i)
        for (int b = 0; b < 8; ++b)
            if ((N[i] >> b) & 1) fill(bitmap, 3 + 3 * i, 27 + 3 * b, 6 + 3 * i, 30 + 3 * b, kBlack);
}

RgbImage drawCodePicture(const archive::THASH& identity, std::int64_t size, std::u16string_view name) {
    RgbImage img;
    CREARN4MCOD(identity, size, name, img);
    return img;
}

// Cells are read at fixed positions, so a scaled or shifted picture is not recognised. The outputs
// are written after the last check, so a false result leaves them unchanged.
bool LEERN4MCOD(const RgbImage& bitmap, archive::THASH& identity, std::int64_t& size, std::u16string& name) {
    if (bitmap.width != CODE_WIDTH || bitmap.height != CODE_HEIGHT ||
        bitmap.rgb.size() != static_cast<std::size_t>(CODE_WIDTH) * CODE_HEIGHT * 3)
        return false;
    for (int y : {4, 5, 6, 7, 20, 21, 22, 23})
        for (int x : {4, 5, 6, 7, 26, 27, 28, 29})
            if (!dark(bitmap, x, y)) return false;

    std::array<std::uint8_t, kNameColumns> N{};
    for (int i = 0; i < kNameColumns; ++i)
        for (int b = 0; b < 8; ++b)
            if (cellSet(bitmap, 3 + 3 * i, 27 + 3 * b)) N[i] |= static_cast<std::uint8_t>(1u << b);
    std::array<std::uint8_t, kDataColumns> D{};
    for (int i = 0; i < kDataColumns; ++i)
        for (int b = 0; b < 8; ++b)
            if (cellSet(bitmap, 33 + 3 * i, 3 + 3 * b)) D[i] |= static_cast<std::uint8_t>(1u << b);

    if (byteSum(D.data(), 56) != common::getLE32(&D[56])) return false;
    if (byteSum(N.data(), N.size()) != common::getLE32(&D[60])) return false;

    std::u16string units;
    for (std::size_t k = 0; k < CODE_NAME_UNITS; ++k) {
        const char16_t u = static_cast<char16_t>(N[2 * k] << 8 | N[2 * k + 1]);
        if (u == 0) break;
        units.push_back(u);
    }
    std::size_t first = 0, last = units.size();
    while (first < last && blankOrControl(units[first])) ++first;
    while (last > first && blankOrControl(units[last - 1])) --last;

    std::copy(D.begin(), D.begin() + 48, identity.begin());
    size = static_cast<std::int64_t>(common::getLE64(&D[48]));
    name = units.substr(first, last - first) + u".qvr";
    return true;
}

std::u16string pictureName(std::string_view fileNameUtf8) {
    const std::size_t slash = fileNameUtf8.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? fileNameUtf8 : fileNameUtf8.substr(slash + 1);
    if (base.size() >= 4) {
        // Just one ending is removed: "a.n4m.QVR" becomes "a.n4m", and a file called only ".qvr"
        // gives an empty name.
        std::string tail(base.substr(base.size() - 4));
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == ".qvr" || tail == ".n4m") base.remove_suffix(4);
    }
    return archive::utf8ToUtf16(base);
}

}  // namespace quindrell::identity
