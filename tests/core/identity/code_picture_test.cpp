// The code picture: drawing and decoding through raw pixels, BMP and JPEG at the qualities the
// windows save with, and an independent reading of the same files by PIL.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "core/archive/qvr_text.h"
#include "core/identity/bmp_codec.h"
#include "core/identity/code_picture.h"
#include "core/identity/jpeg_codec.h"
#include "core/identity/picture_file.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

using identity::RgbImage;

// An identity, a size and a name are drawn as a picture of 249 by 54 pixels, sent through one of
// the formats below and decoded again by LEERN4MCOD, which must give back the same values with
// .qvr added to the name. Other tests damage single pixels or cells to see the decoder refuse, and
// the last one has a Python script decode the saved files on its own. Random input comes from
// fixed seeds.
enum class Via { Raw, Bmp, Jpeg92, Jpeg89 };

// Raw skips the codecs, so a failure there lies in drawing or decoding. 92 is the quality used for
// a chosen .jpg name, 89 the one used when the extension is added or replaced.
RgbImage through(const RgbImage& img, Via via) {
    switch (via) {
        case Via::Raw: return img;
        case Via::Bmp: return *identity::decodeBmp(identity::encodeBmp(img));
        case Via::Jpeg92: return *identity::decodeJpeg(identity::encodeJpeg(img, 92));
        case Via::Jpeg89: return *identity::decodeJpeg(identity::encodeJpeg(img, 89));
    }
    return img;
}

archive::THASH randomIdentity(std::mt19937& rng) {
    archive::THASH h{};
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
    return h;
}

struct Decoded {
    bool ok = false;
    archive::THASH id{};
    std::int64_t size = 0;
    std::u16string name;
};

// The other fields mean something only when ok is true, so tests assert it before comparing them.
Decoded decode(const RgbImage& img) {
    Decoded d;
    d.ok = identity::LEERN4MCOD(img, d.id, d.size, d.name);
    return d;
}

// All three channels must be below 100, so the blue of the border counts as light. One pixel is
// examined, not a whole 3 by 3 cell.
bool darkAt(const RgbImage& img, int x, int y) {
    const std::uint8_t* p = img.at(x, y);
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}

void paint(RgbImage& img, int x, int y, std::uint8_t v) {
    std::uint8_t* p = img.at(x, y);
    p[0] = p[1] = p[2] = v;
}

TEST(CodePicture, EdgeCasesRoundTripInEveryFormat) {
    archive::THASH seq{};
    // 37 is odd, so the 48 values all differ modulo 256 and swapped or shifted bytes would show.
    // For example, i = 7 gives 260, stored as 4.
    for (int i = 0; i < 48; ++i) seq[i] = static_cast<std::uint8_t>(i * 37 + 1);
    const std::u16string forty(40, u'x');
    const std::u16string fortyOne = forty + u"Z";
    // A name keeps at most 40 UTF-16 units, so the Z of fortyOne is lost. Blanks and control
    // characters are trimmed from both ends, and an empty name comes back as the bare extension.
    // Units are stored as they are, so even the lone surrogate D800 survives. The sizes cover both
    // ends of the signed 64-bit range.
    struct Case {
        archive::THASH id;
        std::int64_t size;
        std::u16string name;
        std::u16string expected;  // decoded name
    } cases[] = {
        {archive::THASH{}, 0, u"", u".qvr"},
        {seq, 1, forty, forty + u".qvr"},
        {seq, 123456789012345, fortyOne, forty + u".qvr"},
        {seq, -1, u"日本語のアーカイブ名", u"日本語のアーカイブ名.qvr"},
        {seq, INT64_MAX, u"  \tpadded\x01 ", u"padded.qvr"},
        {seq, INT64_MIN, u"\xFFFF\x0100\xD800", u"\xFFFF\x0100\xD800.qvr"},
    };
    for (Via via : {Via::Raw, Via::Bmp, Via::Jpeg92, Via::Jpeg89})
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(via));
            const Decoded d = decode(through(identity::drawCodePicture(c.id, c.size, c.name), via));
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.id, c.id);
            EXPECT_EQ(d.size, c.size);
            EXPECT_EQ(d.name, c.expected);
        }
}

TEST(CodePicture, TwoHundredRandomRoundTrips) {
    std::mt19937 rng(20260417);
    for (int i = 0; i < 200; ++i) {
        const archive::THASH id = randomIdentity(rng);
        // Two 32-bit draws fill all 64 bits, so negative sizes occur too. The first is widened
        // before the shift, which would otherwise push its bits out.
        const std::int64_t size = static_cast<std::int64_t>((std::uint64_t{rng()} << 32) | rng());
        std::u16string name(rng() % 41, u'a');
        // Units run from 0x21 to 0xFFFE. Zero would end the name early, and a blank or control
        // character at either end would be trimmed, so the result could not equal the input.
        for (auto& u : name) u = static_cast<char16_t>(0x21 + rng() % (0xFFFF - 0x21));
        // Each format gets 50 of the 200 rounds.
        const Via via = static_cast<Via>(i % 4);
        const Decoded d = decode(through(identity::drawCodePicture(id, size, name), via));
        ASSERT_TRUE(d.ok) << "round " << i;
        EXPECT_EQ(d.id, id);
        EXPECT_EQ(d.size, size);
        EXPECT_EQ(d.name, name + u".qvr");
    }
}

TEST(CodePicture, EmptyIdentityDrawsNoCellAndTheLetterStaysInItsBox) {
    const RgbImage img = identity::drawCodePicture(archive::THASH{}, 0, u"");
    for (int y = 0; y < identity::CODE_HEIGHT; ++y)
        for (int x = 0; x < identity::CODE_WIDTH; ++x) {
            const std::uint8_t* p = img.at(x, y);
            // The border is two pixels wide on each side: columns 0, 1, 247 and 248, and rows 0,
            // 1, 52 and 53. It is pure blue, as p[2] is the blue channel.
            const bool border = x < 2 || y < 2 || x >= 247 || y >= 52;
            if (border) {
                EXPECT_EQ(p[2], 255);
                // The corner box, x below 32 and y below 26, is left out because the frame, the
                // letter and the finder squares are dark there.
                EXPECT_EQ(p[0] + p[1], 0);
            } else if (x >= 32 || y >= 26) {
                // Data and name bands, and everything outside the frame: white.
                EXPECT_FALSE(darkAt(img, x, y)) << x << "," << y;
            }
        }
    // The frame and the finder squares are there.
    EXPECT_TRUE(darkAt(img, 2, 2));
    EXPECT_TRUE(darkAt(img, 30, 24));
    EXPECT_TRUE(darkAt(img, 29, 23));
}

TEST(CodePicture, RefusesWrongSizeLightFinderAndBrokenSums) {
    std::mt19937 rng(7);
    const RgbImage good = identity::drawCodePicture(randomIdentity(rng), 99, u"name");
    ASSERT_TRUE(decode(good).ok);

    // One column wider, with all 249 original columns copied, so the width alone is what gets it
    // refused.
    RgbImage wide(250, 54);
    for (int y = 0; y < 54; ++y)
        for (int x = 0; x < 249; ++x) std::copy_n(good.at(x, y), 3, wide.at(x, y));
    EXPECT_FALSE(decode(wide).ok);

    RgbImage light = good;
    paint(light, 5, 5, 100);  // 100 is not below 100: light
    EXPECT_FALSE(decode(light).ok);
    // Start again from the good picture, so that only one finder pixel is wrong at a time.
    light = good;
    paint(light, 29, 23, 200);
    EXPECT_FALSE(decode(light).ok);

    // Flipping one cell (to black, or one pixel to white) in D[0..63] or N breaks a sum.
    auto flip = [&](int x, int y) {
        // x and y must be the top left pixel of a cell. Its colour tells whether the bit is set,
        // and painting all nine pixels the other way always changes the bit.
        RgbImage img = good;
        const bool wasSet = darkAt(img, x, y);
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) paint(img, x + dx, y + dy, wasSet ? 255 : 0);
        return img;
    };
    // Each byte is a column of eight cells, lowest bit on top. D starts at x = 33, y = 3 and holds
    // the identity in 0..47, the size in 48..55, the sum of those 56 bytes in 56..59 and the sum
    // of N in 60..63. Here bit 2 of byte 0 changes, so the real sum moves by 4 while the stored
    // one stays.
    EXPECT_FALSE(decode(flip(33 + 3 * 0, 3 + 3 * 2)).ok);    // identity
    EXPECT_FALSE(decode(flip(33 + 3 * 57, 3 + 3 * 0)).ok);   // sum of D
    EXPECT_FALSE(decode(flip(33 + 3 * 61, 3 + 3 * 5)).ok);   // sum of N
    // N starts at x = 3, y = 27, two bytes a unit with the high one first. Byte 7 is the low half
    // of the fourth letter: e (0x65) becomes g (0x67) and the sum is 2 too high.
    EXPECT_FALSE(decode(flip(3 + 3 * 7, 27 + 3 * 1)).ok);    // name
    EXPECT_TRUE(decode(flip(33 + 3 * 66, 3 + 3 * 4)).ok);    // D[64..70] are not checked
    RgbImage onePixel = good;
    // A set cell with a single light pixel reads as 0.
    for (int x = 33; x < 33 + 48 * 3; x += 3)
        if (darkAt(onePixel, x, 3)) {
            // The far corner of the cell for bit 0. The search needs at least one odd byte in the
            // identity, which the fixed seed has to provide.
            paint(onePixel, x + 2, 5, 255);
            break;
        }
    EXPECT_FALSE(decode(onePixel).ok);
}

TEST(CodePicture, PictureNameDropsFolderAndArchiveExtension) {
    // Only a final .qvr or .n4m is dropped, in either case, so the volume number .0003 stays and
    // .txt is kept.
    EXPECT_EQ(identity::pictureName("/data/sets/backup.0003.qvr"), u"backup.0003");
    EXPECT_EQ(identity::pictureName("a.QVR"), u"a");
    EXPECT_EQ(identity::pictureName("/tmp/a.n4m"), u"a");
    EXPECT_EQ(identity::pictureName("notes.txt"), u"notes.txt");
    EXPECT_EQ(identity::pictureName("/x/ファイル.qvr"), u"ファイル");
}

// PIL reads the files this program writes, and a decoder written here from the cell rules (not
// the program's) reads the identity, size and name back from PIL's pixels.
TEST(CodePicture, PilReadsOurFilesAndAnIndependentDecoderAgrees) {
    TempDir dir;
    std::mt19937 rng(99);
    const archive::THASH id = randomIdentity(rng);
    const std::int64_t size = 987654321098;
    const std::u16string name = u"Ünïcode 名前";
    const RgbImage img = identity::drawCodePicture(id, size, name);
    ASSERT_TRUE(identity::savePicture(identity::planPictureSave((dir / "c.bmp").string()), img));
    ASSERT_TRUE(identity::savePicture(identity::planPictureSave((dir / "c.jpg").string()), img));
    ASSERT_TRUE(
        identity::savePicture(identity::planPictureSave((dir / "d").string()), img));  // JPEG, quality 89, d.jpg

    // A bit counts only if all nine pixels of its cell are dark. A failed assert ends the script
    // with a nonzero status. The name is printed as hex of its UTF-8 bytes, so the output does not
    // depend on Python's output encoding.
    const std::string script = R"PY(
import sys
from PIL import Image
def dark(p): return p[0] < 100 and p[1] < 100 and p[2] < 100
for f in sys.argv[1:]:
    im = Image.open(f)
    assert im.size == (249, 54), im.size
    fmt = im.format
    px = im.convert('RGB').load()
    def byte(x0, y0):
        v = 0
        for b in range(8):
            if all(dark(px[x, y]) for x in range(x0, x0 + 3) for y in range(y0 + 3*b, y0 + 3*b + 3)):
                v |= 1 << b
        return v
    D = bytes(byte(33 + 3*i, 3) for i in range(71))
    N = bytes(byte(3 + 3*i, 27) for i in range(81))
    assert sum(D[:56]) == int.from_bytes(D[56:60], 'little')
    assert sum(N) == int.from_bytes(D[60:64], 'little')
    units = [N[2*k] << 8 | N[2*k+1] for k in range(40)]
    units = units[:units.index(0)] if 0 in units else units
    name = bytes(b for u in units for b in (u >> 8, u & 255)).decode('utf-16-be')
    print(fmt, D[:48].hex().upper(), int.from_bytes(D[48:56], 'little', signed=True), name.encode('utf-8').hex())
)PY";
    writeFile(dir / "read.py", script);
    int status = -1;
    const std::string out = runCommand("/usr/bin/python3 '" + (dir / "read.py").string() + "' '" +
                                           (dir / "c.bmp").string() + "' '" + (dir / "c.jpg").string() + "' '" +
                                           (dir / "d.jpg").string() + "'",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    std::string hex;
    for (std::uint8_t b : id) {
        static const char k[] = "0123456789ABCDEF";
        hex += k[b >> 4];
        hex += k[b & 15];
    }
    std::string nameHex;
    for (unsigned char c : archive::utf16ToUtf8(name)) {
        static const char k[] = "0123456789abcdef";
        nameHex += k[c >> 4];
        nameHex += k[c & 15];
    }
    const std::string line = " " + hex + " " + std::to_string(size) + " " + nameHex + "\n";
    // No .qvr is expected here, because the script prints the stored units and the extension is
    // added only by LEERN4MCOD.
    EXPECT_EQ(out, "BMP" + line + "JPEG" + line + "JPEG" + line);
}

}  // namespace
}  // namespace quindrell::testing
