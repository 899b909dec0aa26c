// The build step that turns the translators' text tables into C++ (cmake/embed_messages.cmake).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quindrell::common {
namespace {

using testing::readFile;
using testing::runCommand;
using testing::TempDir;
using testing::writeFile;

const std::string kScript = std::string(QUINDRELL_TEST_DATA) + "/../../cmake/embed_messages.cmake";

// Runs the script on a folder holding `es` as es.txt and a one-line table for the other languages.
int embed(const TempDir& dir, const std::string& es, std::string* generated) {
    writeFile(dir / "es.txt", es);
    for (const char* lang : {"en", "ja", "gl"}) writeFile(dir / (std::string(lang) + ".txt"), "1\tx\n");
    int status = -1;
    runCommand("cmake -DOUT='" + (dir / "out.cpp").string() + "' -DDIR='" + dir.path().string() + "' -P '" +
                   kScript + "' 2>&1",
               &status);
    if (generated && status == 0) *generated = readFile(dir / "out.cpp");
    return status;
}

TEST(EmbedMessages, SpecialCharactersReachTheSourceAsWritten) {
    TempDir dir;
    std::string out;
    std::string table = "\xEF\xBB\xBF# comment\r\n"
                        "3\tuno;dos [tres] ${x} \\\\ \"q\" \xC2\xBFqu\xC3\xA9? \\n fin\r\n"
                        "\n"
                        "545\t  espacios  \n";
    ASSERT_EQ(embed(dir, table, &out), 0);
    EXPECT_NE(out.find("\"uno;dos [tres] ${x} \\\\ \\\"q\\\" \xC2\xBFqu\xC3\xA9\\? \\n fin\","), std::string::npos) << out;
    EXPECT_NE(out.find("\"  espacios  \","), std::string::npos);
    // Message 3 is the fourth entry of the first table (index 0 is empty, 1 and 2 are missing).
    auto start = out.find("{  // es");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(out.find("        {},\n        {},\n        {},\n        \"uno", start), out.find("\n", start) + 1);
}

TEST(EmbedMessages, OwnMessagesFillTheirOwnTableAndKeepToTheirRange) {
    TempDir dir;
    std::filesystem::create_directories(dir / "own");
    for (const char* lang : {"es", "en", "ja", "gl"})
        writeFile(dir / "own" / (std::string(lang) + ".txt"), std::string("1002\tpropio ") + lang + "\n");
    std::string out;
    ASSERT_EQ(embed(dir, "3\tx\n", &out), 0);
    // Message 1002 is the third entry of an own table (index 0 is empty, 1001 is missing).
    auto start = out.find("kOwnTables");
    ASSERT_NE(start, std::string::npos);
    auto es = out.find("{  // es", start);
    ASSERT_NE(es, std::string::npos);
    EXPECT_EQ(out.find("        {},\n        {},\n        \"propio es\"", es), out.find("\n", es) + 1);
    EXPECT_NE(out.find("\"propio gl\"", start), std::string::npos);

    for (const char* bad : {"545\tcatalogue number\n", "2000\ttoo far\n"}) {
        writeFile(dir / "own" / "es.txt", bad);
        EXPECT_NE(embed(dir, "3\tx\n", nullptr), 0) << bad;
    }
}

TEST(EmbedMessages, MalformedTablesStopTheBuild) {
    const char* bad[] = {
        "3\tbad escape \\q\n",          // only \n, \r, \t and \\ are allowed
        "3\tone\n3\ttwo\n",              // the same number twice
        "546\ttoo far\n",                // outside 1 to 545
        "0\tzero\n",
        "three\tnot a number\n",
        "3 no tab\n",
    };
    for (const char* table : bad) {
        TempDir dir;
        EXPECT_NE(embed(dir, table, nullptr), 0) << table;
    }
}

}  // namespace
}  // namespace quindrell::common
