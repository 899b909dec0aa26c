/*
 * Pins the results of small helpers: the byte-sum checksum, the padding of a text by its byte
 * length, number and time-left texts, the signed minimum, and the little- and big-endian codecs.
 * Several tests run a table of inputs and expected results through one function and print the
 * input when a row fails. They share no state, so their order does not matter.
 */
#include "core/common/bytes.h"
#include "core/common/general.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace quindrell::common {
namespace {

TEST(Checksum, SumsUnsignedBytesAndWraps) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::uint32_t n;
        std::uint32_t expected;
    };
    // The fourth row adds 0 + 254 + 127 + 128 + 1 + 255 + 16 = 781; bytes read as signed would
    // give another sum.
    const std::vector<Case> cases = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 1020},
        {{0x80, 0x01, 0x02}, 1, 0x80},             // only the first n bytes count
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 3, 6},
        {{0x00, 0xFE, 0x7F, 0x80, 0x01, 0xFF, 0x10}, 7, 781},  // odd length, bytes >= 0x80 unsigned
        {{0x10}, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CHECKSUM(c.data.data(), c.n), c.expected) << c.n;
}

TEST(Checksum, WrapsPastTwoToThe32) {
    // 16,843,010 * 255 = 2^32 + 254.
    const std::vector<std::uint8_t> ff(16'843'010, 0xFF);
    EXPECT_EQ(CHECKSUM(ff.data(), static_cast<std::uint32_t>(ff.size())), 254u);
    EXPECT_EQ(CHECKSUM(std::span<const std::uint8_t>(ff)), 254u);
    // The low 16 bits are also 254, because 2^32 is a multiple of 65,536.
    EXPECT_EQ(CHECKSUM(ff.data(), static_cast<std::uint32_t>(ff.size())) & 0xFFFF, 254u);
}

TEST(Checksum, SpanFormSumsEverything) {
    std::vector<std::uint8_t> v(1001);
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The cast keeps the low byte: index 7 gives 7 * 37 + 11 = 270, stored as 14. The expected
        // sum adds the stored byte, not the wider number.
        v[i] = static_cast<std::uint8_t>(i * 37 + 11);
        expected += v[i];
    }
    EXPECT_EQ(CHECKSUM(std::span<const std::uint8_t>(v)), expected);
    // A default span has a null pointer and length 0, so nothing may be read.
    EXPECT_EQ(CHECKSUM(std::span<const std::uint8_t>()), 0u);
}

TEST(ComprCont, AppendsSpaceWhenUtf8ByteLengthIsMultipleOfThree) {
    struct Case {
        std::string in;
        bool spaceAdded;
    };
    // The literals are split before the letter a because it is a hex digit and would otherwise be
    // taken into the \x escape.
    const std::vector<Case> cases = {
        {"", true},                           // 0 bytes
        {"a", false},                         // 1
        {"ab", false},                        // 2
        {"abc", true},                        // 3
        {"\xC3\xB1" "a", true},               // ñ + a: 2 characters, 3 bytes
        {"\xC3\xB1", false},                  // 1 character, 2 bytes
        {"\xE2\x82\xAC", true},               // euro sign: 1 character, 3 bytes
        {"\xE2\x82\xAC" "a", false},          // 4 bytes
        {"\xF0\x9F\x94\x91" "a", false},      // 4-byte character + a: 5 bytes
        {"\xC3\xB1\xC3\xB1\xC3\xB1", true},   // 3 characters, 6 bytes
        {"\xF0\x9F\x94\x91\xC3\xB1" "a", false},  // 7 bytes
        {"abcd", false},
    };
    for (const auto& c : cases) {
        const std::string out = COMPR_CONT(c.in);
        // The result is never a multiple of three bytes long: an empty text becomes 1 byte, "abc"
        // becomes 4, and other lengths stay as they were.
        EXPECT_EQ(out, c.spaceAdded ? c.in + " " : c.in) << "length " << c.in.size();
    }
}

TEST(IntToStrC, GroupsThousandsWithDots) {
    struct Case {
        std::int64_t n;
        const char* text;
    };
    // The sign is not a digit of a group, so -999 gets no dot. The smallest 64-bit value has its
    // own row because its magnitude does not fit the signed type and plain negation would
    // overflow.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1.000"},
        {1234, "1.234"},
        {-1500, "-1.500"},
        {-999, "-999"},
        {-1000, "-1.000"},
        {100000, "100.000"},
        {1000000, "1.000.000"},
        {922337203685477, "922.337.203.685.477"},
        {std::numeric_limits<std::int64_t>::max(), "9.223.372.036.854.775.807"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223.372.036.854.775.808"},
    };
    for (const auto& c : cases) EXPECT_EQ(INTTOSTRC(c.n), c.text) << c.n;
}

TEST(IntToStrC, LeavesGlobalFormattingAlone) {
    (void)INTTOSTRC(1234567);
    EXPECT_EQ(std::to_string(1234567), "1234567");
    char buf[32];
    // The ' flag groups digits as the current C locale says, so a locale changed by INTTOSTRC
    // would show here.
    std::snprintf(buf, sizeof buf, "%'d", 1234567);
    EXPECT_EQ(std::string(buf), "1234567");  // the "C" locale has no thousands separator
}

TEST(IntToStrCN, PadsWithZerosAndNeverTruncates) {
    struct Case {
        std::uint32_t n;
        std::uint8_t width;
        const char* text;
    };
    // Width is a minimum: 12345 at width 4 keeps its five digits, and 0 at width 0 still gives
    // one. A null text marks the row whose expected value is built below.
    const Case cases[] = {
        {7, 4, "0007"},
        {0, 4, "0000"},
        {12345, 4, "12345"},
        {1234, 4, "1234"},
        {5, 0, "5"},
        {0, 0, "0"},
        {4294967295u, 4, "4294967295"},
        {42, 12, "000000000042"},
        {1, 255, nullptr},
    };
    for (const auto& c : cases) {
        const std::string out = INTTOSTRCN(c.n, c.width);
        if (c.text) {
            EXPECT_EQ(out, c.text);
        } else {
            // Width 255 is the most a uint8_t holds: 254 zeros and the digit.
            EXPECT_EQ(out, std::string(254, '0') + "1");
        }
    }
}

// Both progress windows show this text, from the remaining bytes of a second ago and of now.
TEST(TimeLeftText, FollowsTheRateOfTheLastSecond) {
    struct Case {
        std::int64_t previous, now;
        const char* text;
    };
    // Seconds left are the bytes remaining now divided by those done in the last second: from 1100
    // to 1000 is 100 a second, so 10 seconds. 100,000 seconds are 27:46:40 and show as 03:46:40.
    // With no progress the divisor would be 0, and the text is all zeros.
    const Case cases[] = {
        {1000, 1000, "00:00:00:00"},                // nothing done in the second (paused)
        {1100, 1000, "00:00:10:00"},
        {3600 + 1, 3600, "01:00:00:00"},
        {100000 + 1, 100000, "03:46:40:00"},
        {90'001, 90'000, "01:00:00:00"},            // 90,000 s: hours wrap at 24
        {7'322, 7'321, "02:02:01:00"},
        {200, 100, "00:00:01:00"},
        {100, 0, "00:00:00:00"},                    // done: no time left
        {std::int64_t{1} << 32, 0, "00:00:00:00"},  // a 32-bit count of 0
    };
    for (const Case& c : cases) EXPECT_EQ(timeLeftText(c.previous, c.now), c.text) << c.previous;
}

TEST(Min, ReturnsSmallerSignedValue) {
    EXPECT_EQ(MIN(3, 5), 3);
    EXPECT_EQ(MIN(5, 3), 3);
    // Compared as unsigned numbers, -1 would be the larger and 1 would come back.
    EXPECT_EQ(MIN(-1, 1), -1);
    EXPECT_EQ(MIN(256, 128), 128);
    EXPECT_EQ(MIN(std::numeric_limits<std::int32_t>::min(), 0), std::numeric_limits<std::int32_t>::min());
}

TEST(Bytes, LittleAndBigEndianCodecsAtUnalignedOffsets) {
    // The four values fill bytes 1 to 18 without gaps; bytes 0 and 19 stay zero and show a write
    // outside its place.
    std::uint8_t buf[20] = {};
    putLE16(buf + 1, 0x1234);
    putLE32(buf + 3, 0x89ABCDEF);
    putLE64(buf + 7, 0x0102030405060708ULL);
    putBE32(buf + 15, 0xA1B2C3D4);
    const std::uint8_t expected[20] = {0x00, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x08, 0x07, 0x06,
                                       0x05, 0x04, 0x03, 0x02, 0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 20), std::vector<std::uint8_t>(expected, expected + 20));
    EXPECT_EQ(getLE16(buf + 1), 0x1234);
    EXPECT_EQ(getLE32(buf + 3), 0x89ABCDEFu);
    EXPECT_EQ(getLE64(buf + 7), 0x0102030405060708ULL);
    EXPECT_EQ(getBE32(buf + 15), 0xA1B2C3D4u);
    // Overwrites bytes 2 to 9, most significant first, so the earlier values can no longer be read
    // from there.
    putBE64(buf + 2, 0x1122334455667788ULL);
    EXPECT_EQ(buf[2], 0x11);
    EXPECT_EQ(buf[9], 0x88);
    EXPECT_EQ(getBE64(buf + 2), 0x1122334455667788ULL);
}

}  // namespace
}  // namespace quindrell::common
