// The update server's answer: the version characters, the address, and the bodies that are no answer.

#include <gtest/gtest.h>

#include "core/common/update_answer.h"

namespace quindrell::common {
namespace {

TEST(UpdateAnswer, ReadsVersionAndTrimmedAddress) {
    struct Case {
        const char* body;
        std::int32_t major, minor;
        const char* address;
        bool newer;
        const char* text;
    } cases[] = {
        {"0200https://a.example/d", 2, 0, "https://a.example/d", false, "v2.0"},  // same version
        {"0201https://a.example/d", 2, 1, "https://a.example/d", true, "v2.1"},
        {"0199x", 1, 99, "x", false, "v1.99"},  // 0x0163 is below 0x0200
        {"1000", 10, 0, "", true, "v10.0"},      // exactly four characters: no address
        {"0300  http://a.example/ \r\n", 3, 0, "http://a.example/", true, "v3.0"},
        {"0300\n", 3, 0, "", true, "v3.0"},
        {"0300-x", 3, 0, "-x", true, "v3.0"},  // refused later, when opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto a = parseUpdateAnswer(c.body);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->major, c.major);
        EXPECT_EQ(a->minor, c.minor);
        EXPECT_EQ(a->address, c.address);
        EXPECT_EQ(a->newer(), c.newer);
        EXPECT_EQ(a->versionText(), c.text);
    }
}

TEST(UpdateAnswer, OnlyFourAsciiDigitsMakeAnAnswer) {
    const std::string bodies[] = {
        "", "020", "AB01http://a", " 201http://a", "+201", "02 1", "0x01",
        "\xd9\xa0\xd9\xa2\xd9\xa0\xd9\xa1",  // Arabic-Indic digits 0201
        "\xef\xbc\x90\xef\xbc\x92",          // full-width 0 and 2
        std::string("02\0\x31", 4), "<html>",
    };
    for (const std::string& body : bodies) EXPECT_FALSE(parseUpdateAnswer(body).has_value()) << body;
}

TEST(UpdateAnswer, ProgramVersionText) {
    EXPECT_EQ(versionText(0x0200), "v2.0");
    EXPECT_EQ(versionText(0x0A0C), "v10.12");
}

}  // namespace
}  // namespace quindrell::common
