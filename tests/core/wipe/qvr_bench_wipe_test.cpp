// `qvr-bench wipe` end to end: what it prints and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quindrell::testing::runCommand;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

TEST(QvrBenchWipe, DestroysFoldersAndFilesAndReportsWhatIsLeft) {
    const fs::path bench = fs::path(QUINDRELL_BINARY_DIR) / "bench" / "qvr-bench";
    if (!fs::exists(bench)) GTEST_SKIP() << "qvr-bench is not built";
    TempDir t;
    writeFile(t / "d/one", std::string(70000, '1'));
    writeFile(t / "two", "2");
    int status = -1;
    std::string out = runCommand("'" + bench.string() + "' wipe --level 3 --rename '" + (t / "d").string() + "' '" +
                                 (t / "two").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "File \"one\" Destroyed\nFile \"two\" Destroyed\n");
    EXPECT_TRUE(fs::is_empty(t / "d"));
    EXPECT_FALSE(fs::exists(t / "two"));

    out = runCommand("'" + bench.string() + "' wipe '" + (t / "missing").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    for (const char* bad : {"--level 5", "--level x", "--fast", ""}) {
        runCommand("'" + bench.string() + "' wipe " + bad + " '" + (t / "d").string() + "' 2>/dev/null", &status);
        EXPECT_EQ(status, std::string(bad).empty() ? 0 : 2) << bad;
    }
}

}  // namespace
