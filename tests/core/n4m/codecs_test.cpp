// The BMP and JPEG readers on files that PIL writes (palette, 32-bit, top-down, grey, progressive
// JPEG), and on headers that claim more than the file holds.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "repair/n4m/bmp_codec.h"
#include "repair/n4m/code_picture.h"
#include "repair/n4m/jpeg_codec.h"
#include "repair/n4m/picture_file.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

// A known identity, size and name are drawn, converted by PIL and read back, so a pass needs both
// the file reader and the cell decoder.
TEST(PictureCodecs, ReadFilesWrittenByPil) {
    TempDir dir;
    archive::THASH id{};
    // Values run from 255 down to 20 (255 - 5 * 47), so none wraps and no two bytes are equal.
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(255 - 5 * i);
    const n4m::RgbImage img = n4m::drawCodePicture(id, 4242, u"pil");
    const std::vector<std::uint8_t> src = n4m::encodeBmp(img);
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
    // The 2>&1 puts python's errors into out, so the assertion below can show why the script
    // failed.
    const std::string out = runCommand("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* name : {"pal8.bmp", "mono.bmp", "rgba.bmp", "prog.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const auto read = n4m::loadPictureFile((dir / name).string());
        ASSERT_TRUE(read.has_value());
        archive::THASH got{};
        std::int64_t size = 0;
        std::u16string decoded;
        ASSERT_TRUE(n4m::LEERN4MCOD(*read, got, size, decoded));
        EXPECT_EQ(got, id);
        EXPECT_EQ(size, 4242);
        EXPECT_EQ(decoded, u"pil.qvr");
    }
    // A top-down BMP (negative height) is the same picture.
    std::vector<std::uint8_t> bmp = n4m::encodeBmp(img);
    std::vector<std::uint8_t> topDown = bmp;
    // BMP rows are padded to a multiple of four bytes: 249 * 3 = 747 becomes 748.
    const std::size_t stride = (249 * 3 + 3) & ~3u;
    // The 54 added to each offset is the header size, 14 + 40 bytes; the loop's 54 is the picture
    // height. The encoder stores the bottom row first, so picture row 0 comes from stored row 53.
    for (int y = 0; y < 54; ++y)
        std::copy_n(&bmp[54 + (53 - y) * stride], stride, &topDown[54 + y * stride]);
    const std::int32_t negative = -54;
    // Offset 22 is the height field, stored low byte first, so this plain copy relies on a
    // little-endian host.
    std::memcpy(&topDown[22], &negative, 4);
    const auto flipped = n4m::decodeBmp(topDown);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(flipped->rgb, img.rgb);
}

TEST(PictureCodecs, RefuseWhatTheyCannotReadSafely) {
    const n4m::RgbImage img = n4m::drawCodePicture(archive::THASH{}, 1, u"x");
    std::vector<std::uint8_t> bmp = n4m::encodeBmp(img);
    // Overwrites one 32-bit header field in a copy of a good BMP: 10 is the pixel data offset, 18
    // the width, 22 the height, 30 the compression.
    auto with = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = bmp;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    EXPECT_FALSE(n4m::decodeBmp(with(18, 100000)).has_value());    // wider than the file holds
    EXPECT_FALSE(n4m::decodeBmp(with(22, 0x7FFFFFFF)).has_value()); // absurd height
    // 0xFFFFFFF0 is 16 below 2^32, so adding the pixel length in 32 bits would wrap to a small
    // offset that seems to lie inside the file.
    EXPECT_FALSE(n4m::decodeBmp(with(10, 0xFFFFFFF0)).has_value()); // data beyond the end
    EXPECT_FALSE(n4m::decodeBmp(with(30, 1)).has_value());          // run-length compressed
    EXPECT_FALSE(n4m::decodeBmp(std::vector<std::uint8_t>(bmp.begin(), bmp.end() - 1)).has_value());

    std::vector<std::uint8_t> jpg = n4m::encodeJpeg(img, 92);
    // The whole file must decode first, so that the refusal of its first 300 bytes comes from the
    // cut.
    ASSERT_TRUE(n4m::decodeJpeg(jpg).has_value());
    EXPECT_FALSE(n4m::decodeJpeg(std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 300)).has_value());
    EXPECT_FALSE(n4m::decodePicture(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}).has_value());
    EXPECT_FALSE(n4m::decodePicture({}).has_value());
}

// The endings .bmp and .jpg, in either letter case, keep the path; others, even .jpeg, are
// replaced by .jpg at quality 89. A dot in a folder name does not count as an extension.
TEST(PictureCodecs, SaveRuleByExtension) {
    struct Case {
        const char* chosen;
        const char* path;
        n4m::PictureFormat format;
        int quality;
    } cases[] = {
        {"/t/a.bmp", "/t/a.bmp", n4m::PictureFormat::Bmp, 92},
        {"/t/a.BMP", "/t/a.BMP", n4m::PictureFormat::Bmp, 92},
        {"/t/a.JPG", "/t/a.JPG", n4m::PictureFormat::Jpeg, 92},
        {"/t/a.gif", "/t/a.jpg", n4m::PictureFormat::Jpeg, 89},
        {"/t/a", "/t/a.jpg", n4m::PictureFormat::Jpeg, 89},
        {"/t/a.jpeg", "/t/a.jpg", n4m::PictureFormat::Jpeg, 89},
        {"/t.d/a", "/t.d/a.jpg", n4m::PictureFormat::Jpeg, 89},
    };
    for (const Case& c : cases) {
        const n4m::PictureSave plan = n4m::planPictureSave(c.chosen);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.format, c.format);
        // Quality is compared for JPEG alone, so the 92 in the BMP rows has no effect.
        if (c.format == n4m::PictureFormat::Jpeg) {
            EXPECT_EQ(plan.quality, c.quality);
        }
        // The std::string makes this compare text; two bare pointers would compare addresses.
        EXPECT_EQ(plan.renamed, std::string(c.chosen) != c.path);
    }
}

}  // namespace
}  // namespace quindrell::testing
