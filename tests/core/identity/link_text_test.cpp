// The link text: a table of links the parser accepts and refuses, and links written from names
// that could not be read back as they stand.

#include <gtest/gtest.h>

#include <string>

#include "core/identity/link_text.h"

namespace quindrell::testing {
namespace {

// Bytes 0x00 to 0x2F in order, two digits each, 96 characters in all, so a parsed identity is
// right when byte i equals i.
const std::string kHex =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F";
// Sum of 0..47 = 1128, plus the size 300 = 0x012C as bytes 0x2C + 0x01 = 45: 1173.
const std::string kValid = "n4mlink://a.qvr:" + kHex + ":300:1173/";

TEST(LinkText, TableOfLinks) {
    std::string hexLower = kHex;
    for (char& c : hexLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string badDigit = kValid;
    badDigit[16 + 10] = 'G';
    std::string changedDigit = kValid;
    // The first byte becomes 01, still valid hex, so only the sum gives the change away: 1174
    // against the written 1173.
    changedDigit[16 + 1] = '1';
    // A link needs at least 112 characters; one of 108 is refused before anything else.
    const std::string at108 = kValid.substr(0, 108);
    // The minimum of 112 is an empty name with one-digit numbers: 10 + 1 + 96 + 1 + 1 + 1 + 1 + 1.
    // Text after the closing slash is ignored; size 301 sums to 1174, not 1173; the twenty nines
    // exceed 64 bits.
    struct Case {
        std::string link;
        bool valid;
        std::string name;
        std::int64_t size;
    } cases[] = {
        {kValid, true, "a.qvr", 300},
        {"N4mLiNk://a.qvr:" + kHex + ":300:1173/", true, "a.qvr", 300},
        {"n4mlink://a.qvr:" + hexLower + ":300:1173/", true, "a.qvr", 300},
        {"n4mlink://:" + kHex + ":300:1173/", true, "", 300},
        {kValid + "\r\nmore text", true, "a.qvr", 300},
        {"n4mlink://名前.qvr:" + kHex + ":300:1173/", true, "名前.qvr", 300},
        {at108, false, "", 0},
        {"n4mlink://a.qvr:" + kHex + ":300:1174/", false, "", 0},
        {"n4mlink://a.qvr:" + kHex + ":301:1173/", false, "", 0},
        {changedDigit, false, "", 0},
        {badDigit, false, "", 0},
        {"n4mlink://a.qvr:" + kHex + ":3x0:1173/", false, "", 0},
        {"n4mlink://a.qvr:" + kHex + ":300:1173", false, "", 0},
        {"n4mlink://a.qvr:" + kHex + "300:1173/", false, "", 0},
        {"n4mlinkz/a.qvr:" + kHex + ":300:1173/", false, "", 0},
        {"n4mlink://a.qvr:" + kHex + ":99999999999999999999:1173/", false, "", 0},
        {"n4mlink://a.qvr:" + kHex + "::1173/", false, "", 0},
    };
    EXPECT_EQ(at108.size(), 108u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // The outputs start from marker values, so a refused link must be seen to leave size and
        // name alone.
        archive::THASH id{};
        std::int64_t size = -5;
        std::string name = "untouched";
        ASSERT_EQ(identity::LEERN4MLINK(c.link, id, size, name), c.valid);
        if (c.valid) {
            for (int i = 0; i < 48; ++i) EXPECT_EQ(id[i], i);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_EQ(size, -5);
            EXPECT_EQ(name, "untouched");
        }
    }
}

TEST(LinkText, WrittenLinksAlwaysReadBack) {
    archive::THASH id{};
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(identity::writeLink("a.qvr", id, 300), kValid);
    // A colon separates the fields of a link, so in a name it becomes an underscore, as do line
    // feed, tab and 0x7F, one for one; the slash and UTF-8 letters stay.
    struct Case {
        std::string name;
        std::string written;
    } cases[] = {
        {"c:d.qvr", "c_d.qvr"},
        {"line\nbreak\x7f.qvr", "line_break_.qvr"},
        {"tab\there", "tab_here"},
        {"ñandú/名", "ñandú/名"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The size is signed, so -1 and both ends of the range must survive the trip through text.
        for (std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, INT64_MAX, INT64_MIN}) {
            archive::THASH got{};
            std::int64_t s = 0;
            std::string name;
            ASSERT_TRUE(identity::LEERN4MLINK(identity::writeLink(c.name, id, size), got, s, name)) << c.name;
            EXPECT_EQ(got, id);
            EXPECT_EQ(s, size);
            EXPECT_EQ(name, c.written);
        }
    }
}

TEST(LinkText, ToolNamesAndPictureFileNames) {
    EXPECT_EQ(identity::toolFileName("a|b*c"), "a_b_c");
    // Eight ASCII characters give eight underscores, while ñ, two bytes in UTF-8, stays whole.
    EXPECT_EQ(identity::toolFileName("\\/:*?\"<>ñ"), "________ñ");
    // The folder and extension are dropped before .qvr is added.
    EXPECT_EQ(identity::linkNameOfPictureFile("/pics/code.bmp"), "code.qvr");
    EXPECT_EQ(identity::linkNameOfPictureFile("/pics/code.JPG"), "code.qvr");
    EXPECT_EQ(identity::linkNameOfPictureFile("noext"), "noext.qvr");
}

}  // namespace
}  // namespace quindrell::testing
