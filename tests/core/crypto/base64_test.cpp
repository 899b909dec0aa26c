#include "core/crypto/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quindrell::crypto {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Base64EncodeStr(plain), coded);
        EXPECT_EQ(Base64DecodeStr(coded), plain);
        // Buffer forms return the counts written.
        std::vector<char> enc((plain.size() + 2) / 3 * 4 + 1, '#');
        EXPECT_EQ(Base64Encode(plain.data(), enc.data(), static_cast<std::int32_t>(plain.size())),
                  static_cast<std::int32_t>(coded.size()));
        EXPECT_EQ(std::string(enc.data(), coded.size()), coded);
        EXPECT_EQ(enc.back(), '#');  // nothing written past the count
        std::vector<char> dec(coded.size() / 4 * 3 + 1, '#');
        EXPECT_EQ(Base64Decode(coded.data(), dec.data(), static_cast<std::int32_t>(coded.size())),
                  static_cast<std::int32_t>(plain.size()));
        EXPECT_EQ(std::string(dec.data(), plain.size()), plain);
    }
}

TEST(Base64, AgreesWithPythonForAllByteValuesAndLengths) {
    std::mt19937 rng(99);
    std::string data(600, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    testing::TempDir dir;
    testing::writeFile(dir / "d.bin", data);
    const std::string out = testing::runCommand(
        "python3 -c \"import base64,sys\nd=open(sys.argv[1],'rb').read()\n"
        "for n in range(0, 601, 7): print(base64.b64encode(d[:n]).decode() or '-')\" '" +
        (dir / "d.bin").string() + "'");
    std::istringstream in(out);
    std::string line;
    std::size_t n = 0;
    for (; in >> line; n += 7) {
        if (line == "-") line.clear();
        EXPECT_EQ(Base64EncodeStr(std::string_view(data).substr(0, n)), line) << n;
        EXPECT_EQ(Base64DecodeStr(line), data.substr(0, n)) << n;
    }
    EXPECT_EQ(n, 602u);  // python produced every line
}

TEST(Base64, LeftoverCharactersAreIgnored) {
    EXPECT_EQ(Base64DecodeStr("Zm9"), "");
    EXPECT_EQ(Base64DecodeStr("Z"), "");
    char out[8];
    EXPECT_EQ(Base64Decode("Zm9", out, 3), 0);
    EXPECT_EQ(Base64DecodeStr("Zm9vYmF"), "foo");     // 7 characters: first group only
    EXPECT_EQ(Base64DecodeStr("Zm9vYg=="), "foob");
    EXPECT_EQ(Base64DecodeStr("Zm9vYg==Zm"), "foob");
    EXPECT_EQ(Base64Encode("abc", out, -5), 0);
    EXPECT_EQ(Base64Decode("Zm9v", out, -4), 0);
}

TEST(Base64, FillCharacterRules) {
    // Third character "=": one byte, whatever the fourth.
    EXPECT_EQ(Base64DecodeStr("Zg=A"), "f");
    EXPECT_EQ(Base64DecodeStr("Zg=="), "f");
    EXPECT_EQ(Base64DecodeStr("Zg=*"), "f");
    // Only the fourth "=": two bytes.
    EXPECT_EQ(Base64DecodeStr("Zm8="), "fo");
    // "=" in the middle of a text ends that group only.
    EXPECT_EQ(Base64DecodeStr("Zg==Zm9v"), "ffoo");
    // "=" in the first two slots takes part as 0xFF, computed on 8 bits:
    // (0xFF << 2) | 0 = 0xFC, then (0 << 4) | 0 and (0 << 6) | 0.
    EXPECT_EQ(Base64DecodeStr("=AAA"), std::string("\xFC\x00\x00", 3));
    // (0 << 2) | (0xFF >> 4) = 0x0F, (0xFF << 4) | 0 = 0xF0, then 0.
    EXPECT_EQ(Base64DecodeStr("A=AA"), std::string("\x0F\xF0\x00", 3));
}

TEST(Base64, ForeignCharactersKeepThePreviousGroupsSlot) {
    // "QUJD" sets the slots to 16, 20, 9, 3. In "Zm*v" the "*" leaves slot 2 at 9:
    // slots 25, 38, 9, 47 give 0x66 'f', 0x62 'b', 0x6F 'o'.
    EXPECT_EQ(Base64DecodeStr("QUJDZm*v"), "ABCfbo");
    // A foreign character still takes its place: the group boundaries do not move.
    // "\nZm9": slot 0 keeps 25 from "Z"; slots 25, 25, 38, 61 give 65 99 BD; "v" is left over.
    EXPECT_EQ(Base64DecodeStr("Zm9v\nZm9v"), "foo" "\x65\x99\xBD");
    // In the first group an unset slot is zero: slots 0, 16, 8, 3 give 01 02 03.
    EXPECT_EQ(Base64DecodeStr("*QID"), std::string("\x01\x02\x03", 3));
    // Non-ASCII bytes are foreign too: slots 25, 38 (kept), 38, 5 give 66 69 85.
    EXPECT_EQ(Base64DecodeStr("Zm9v\xC3\xA9mFy"), "foo" "\x66\x69\x85");
}

}  // namespace
}  // namespace quindrell::crypto
