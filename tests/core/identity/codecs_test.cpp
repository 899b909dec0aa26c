// The BMP and JPEG readers on files that PIL writes (palette, 32-bit, top-down, grey, progressive
// JPEG), on run-length encoded BMP files that PIL reads the same, and on headers that claim more
// than the file holds.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/identity/bmp_codec.h"
#include "core/identity/code_picture.h"
#include "core/identity/jpeg_codec.h"
#include "core/identity/picture_file.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// The picture reads as the code of that identity, size and name.
void expectCode(const identity::RgbImage& picture, const archive::THASH& id, std::int64_t size,
                std::u16string_view name) {
    archive::THASH got{};
    std::int64_t gotSize = 0;
    std::u16string gotName;
    ASSERT_TRUE(identity::LEERN4MCOD(picture, got, gotSize, gotName));
    EXPECT_EQ(got, id);
    EXPECT_EQ(gotSize, size);
    EXPECT_EQ(gotName, name);
}

TEST(PictureCodecs, ReadFilesWrittenByPil) {
    TempDir dir;
    archive::THASH id{};
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(255 - 5 * i);
    const identity::RgbImage img = identity::drawCodePicture(id, 4242, u"pil");
    const std::vector<std::uint8_t> src = identity::encodeBmp(img);
    writeFile(dir / "src.bmp", std::string(src.begin(), src.end()));
    // Each variant keeps the pixels exactly (lossless) or closely enough (JPEG) for the cells.
    const std::string script = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/src.bmp').convert('RGB')
im.quantize(colors=4).save(d + '/pal8.bmp')
im.convert('1', dither=Image.NONE).save(d + '/mono.bmp')
im.convert('RGBA').save(d + '/rgba.bmp')
im.save(d + '/prog.jpg', quality=90, progressive=True)
im.convert('L').save(d + '/grey.jpg', quality=95)
)PY";
    writeFile(dir / "make.py", script);
    int status = -1;
    const std::string out = runCommand("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* name : {"pal8.bmp", "mono.bmp", "rgba.bmp", "prog.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const auto read = identity::loadPictureFile((dir / name).string());
        ASSERT_TRUE(read.has_value());
        expectCode(*read, id, 4242, u"pil.qvr");
    }
    // A top-down BMP (negative height) is the same picture.
    std::vector<std::uint8_t> bmp = identity::encodeBmp(img);
    std::vector<std::uint8_t> topDown = bmp;
    const std::size_t stride = (249 * 3 + 3) & ~3u;
    for (int y = 0; y < 54; ++y)
        std::copy_n(&bmp[54 + (53 - y) * stride], stride, &topDown[54 + y * stride]);
    const std::int32_t negative = -54;
    std::memcpy(&topDown[22], &negative, 4);
    const auto flipped = identity::decodeBmp(topDown);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(flipped->rgb, img.rgb);
}

TEST(PictureCodecs, RefuseWhatTheyCannotReadSafely) {
    const identity::RgbImage img = identity::drawCodePicture(archive::THASH{}, 1, u"x");
    std::vector<std::uint8_t> bmp = identity::encodeBmp(img);
    auto with = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = bmp;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    EXPECT_FALSE(identity::decodeBmp(with(18, 100000)).has_value());    // wider than the file holds
    EXPECT_FALSE(identity::decodeBmp(with(22, 0x7FFFFFFF)).has_value()); // absurd height
    EXPECT_FALSE(identity::decodeBmp(with(10, 0xFFFFFFF0)).has_value()); // data beyond the end
    EXPECT_FALSE(identity::decodeBmp(with(30, 1)).has_value());          // 24 bits run-length encoded
    EXPECT_FALSE(identity::decodeBmp(std::vector<std::uint8_t>(bmp.begin(), bmp.end() - 1)).has_value());

    std::vector<std::uint8_t> jpg = identity::encodeJpeg(img, 92);
    ASSERT_TRUE(identity::decodeJpeg(jpg).has_value());
    EXPECT_FALSE(identity::decodeJpeg(std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 300)).has_value());
    EXPECT_FALSE(identity::decodePicture(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}).has_value());
    EXPECT_FALSE(identity::decodePicture({}).has_value());
}

namespace {

// A BMP file with a 40-byte header, `palette` (RGB triples) and `data` as they are.
std::vector<std::uint8_t> bmpFile(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression,
                                  const std::vector<std::array<std::uint8_t, 3>>& palette,
                                  const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> b(54 + 4 * palette.size());
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, static_cast<std::uint32_t>(b.size()));
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bpp);
    put32(30, compression);
    put32(34, static_cast<std::uint32_t>(data.size()));
    put32(46, static_cast<std::uint32_t>(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        b[54 + 4 * i] = palette[i][2];
        b[54 + 4 * i + 1] = palette[i][1];
        b[54 + 4 * i + 2] = palette[i][0];
    }
    b.insert(b.end(), data.begin(), data.end());
    put32(2, static_cast<std::uint32_t>(b.size()));
    return b;
}

// Run-length encodes rows of palette indexes (given top row first) as RLE8 or RLE4: runs of four
// or more as encoded runs, other pixels in absolute runs whose bytes need no padding (what PIL's
// reader takes; padding is checked by hand below), the rest as runs of one.
std::vector<std::uint8_t> rleOf(const std::vector<std::vector<std::uint8_t>>& rows, bool four) {
    std::vector<std::uint8_t> out;
    const std::size_t literalStep = four ? 4 : 2;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::vector<std::uint8_t>& r = *row;
        std::size_t x = 0;
        while (x < r.size()) {
            std::size_t run = 1;
            while (x + run < r.size() && r[x + run] == r[x] && run < 255) ++run;
            if (run >= 4) {
                out.push_back(static_cast<std::uint8_t>(run));
                out.push_back(four ? static_cast<std::uint8_t>(r[x] << 4 | r[x]) : r[x]);
                x += run;
                continue;
            }
            std::size_t literal = 0;  // up to the next run of four
            while (x + literal < r.size() && literal < 252) {
                std::size_t same = 1;
                while (x + literal + same < r.size() && r[x + literal + same] == r[x + literal] && same < 4) ++same;
                if (same >= 4) break;
                ++literal;
            }
            literal -= literal % literalStep;
            if (literal >= 4) {
                out.push_back(0);
                out.push_back(static_cast<std::uint8_t>(literal));
                for (std::size_t k = 0; k < literal; k += four ? 2 : 1)
                    out.push_back(four ? static_cast<std::uint8_t>(r[x + k] << 4 | r[x + k + 1]) : r[x + k]);
                x += literal;
            } else {
                out.push_back(1);
                out.push_back(four ? static_cast<std::uint8_t>(r[x] << 4) : r[x]);
                ++x;
            }
        }
        out.push_back(0);
        out.push_back(0);  // end of line
    }
    out.push_back(0);
    out.push_back(1);  // end of picture
    return out;
}

}  // namespace

// A code picture stored as an RLE8 and as an RLE4 BMP: PIL reads each as the picture, and so does
// our reader, down to its link.
TEST(PictureCodecs, RunLengthEncodedCodePicturesReadBackToTheirLink) {
    TempDir dir;
    archive::THASH id{};
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(7 * i + 3);
    const identity::RgbImage img = identity::drawCodePicture(id, 987654321, u"rle");
    std::map<std::array<std::uint8_t, 3>, std::uint8_t> indexOf;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.at(x, y);
            const std::array<std::uint8_t, 3> c = {p[0], p[1], p[2]};
            auto [it, added] = indexOf.emplace(c, static_cast<std::uint8_t>(palette.size()));
            if (added) palette.push_back(c);
            rows[static_cast<std::size_t>(y)].push_back(it->second);
        }
    ASSERT_LE(palette.size(), 16u);
    for (const bool four : {false, true}) {
        SCOPED_TRACE(four ? "RLE4" : "RLE8");
        const std::vector<std::uint8_t> file =
            bmpFile(img.width, img.height, four ? 4 : 8, four ? 2 : 1, palette, rleOf(rows, four));
        const fs::path path = dir / (four ? "rle4.bmp" : "rle8.bmp");
        writeFile(path, std::string(file.begin(), file.end()));
        int status = -1;
        const std::string pil = runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                           "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                                               path.string() + "'",
                                           &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(pil == std::string(img.rgb.begin(), img.rgb.end())) << "PIL reads another picture";
        const auto read = identity::loadPictureFile(path.string());
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->rgb == img.rgb);
        expectCode(*read, id, 987654321, u"rle.qvr");
    }
}

// The run-length rules by hand (jumps, absolute runs padded to 16 bits, runs cut at the line's
// end, pixels left out), and data that end early or claim too much.
TEST(PictureCodecs, RunLengthRulesAndBounds) {
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back({static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)});
    // Palette indexes of a decoded picture, top row first.
    const auto indexes = [&](const std::optional<identity::RgbImage>& img) {
        std::vector<int> out;
        if (!img) return out;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) out.push_back(img->at(x, y)[0] / 10);
        return out;
    };
    const struct {
        const char* what;
        std::int32_t width, height;
        bool four;
        std::vector<std::uint8_t> data;
        std::vector<int> expected;  // empty: refused
    } cases[] = {
        {"RLE8", 4, 3, false,
         {2, 1, 0, 3, 2, 3, 1, 0 /* pad */, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1},
         {0, 2, 2, 0,  //
          0, 0, 0, 0,  //
          1, 1, 2, 3}},
        {"run past the line's end", 4, 1, false, {255, 7, 0, 1}, {7, 7, 7, 7}},
        {"data end early", 3, 2, false, {2, 5, 0, 0, 0, 3, 6}, {0, 0, 0, 5, 5, 0}},
        {"jump past the top", 2, 2, false, {1, 4, 0, 2, 0, 9, 1, 8}, {0, 0, 4, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto img =
            identity::decodeBmp(bmpFile(c.width, c.height, c.four ? 4 : 8, c.four ? 2 : 1, palette, c.data));
        EXPECT_EQ(indexes(img), c.expected);
    }
    // RLE4: a run of two alternating indexes, an absolute run of 3 (2 bytes), then of 5 (3 bytes
    // and a pad byte).
    const std::vector<std::uint8_t> four = {2, 0x34, 0, 3, 0x56, 0x70, 0, 0, 0, 5, 0x12, 0x38, 0x80, 0, 0, 1};
    EXPECT_EQ(indexes(identity::decodeBmp(bmpFile(5, 2, 4, 2, palette, four))),
              (std::vector<int>{1, 2, 3, 8, 8,  //
                                3, 4, 5, 6, 7}));
    // Refused: top-down, bits that do not go with the encoding, data beyond the end.
    const std::vector<std::uint8_t> some = {2, 1, 0, 1};
    EXPECT_FALSE(identity::decodeBmp(bmpFile(2, -1, 8, 1, palette, some)).has_value());
    EXPECT_FALSE(identity::decodeBmp(bmpFile(2, 1, 4, 1, palette, some)).has_value());
    EXPECT_FALSE(identity::decodeBmp(bmpFile(2, 1, 8, 2, palette, some)).has_value());
    std::vector<std::uint8_t> beyond = bmpFile(2, 1, 8, 1, palette, some);
    const std::uint32_t far = static_cast<std::uint32_t>(beyond.size() + 1);
    std::memcpy(&beyond[10], &far, 4);
    EXPECT_FALSE(identity::decodeBmp(beyond).has_value());
}

TEST(PictureCodecs, SaveRuleByExtension) {
    struct Case {
        const char* chosen;
        const char* path;
        identity::PictureFormat format;
        int quality;
    } cases[] = {
        {"/t/a.bmp", "/t/a.bmp", identity::PictureFormat::Bmp, 92},
        {"/t/a.BMP", "/t/a.BMP", identity::PictureFormat::Bmp, 92},
        {"/t/a.JPG", "/t/a.JPG", identity::PictureFormat::Jpeg, 92},
        {"/t/a.gif", "/t/a.jpg", identity::PictureFormat::Jpeg, 89},
        {"/t/a", "/t/a.jpg", identity::PictureFormat::Jpeg, 89},
        {"/t/a.jpeg", "/t/a.jpg", identity::PictureFormat::Jpeg, 89},
        {"/t.d/a", "/t.d/a.jpg", identity::PictureFormat::Jpeg, 89},
    };
    for (const Case& c : cases) {
        const identity::PictureSave plan = identity::planPictureSave(c.chosen);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.format, c.format);
        if (c.format == identity::PictureFormat::Jpeg) {
            EXPECT_EQ(plan.quality, c.quality);
        }
        EXPECT_EQ(plan.renamed, std::string(c.chosen) != c.path);
    }
}

}  // namespace
}  // namespace quindrell::testing
