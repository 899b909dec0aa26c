/*
 * Runs the system launcher, file system and random source against the real machine, with files
 * kept in a temporary folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "core/platform/system.h"
#include "support/temp_dir.h"

namespace quindrell::platform {
namespace {

TEST(Launcher, PassesArgumentsUnchangedWithoutAShell) {
    testing::TempDir dir;
    auto out = dir / "out.txt";
    std::string odd = "a name with spaces; $(echo hi) `x` & \"q\"";
    // After -c and its script, the second sh becomes $0, odd $1 and the output path $2; the quoted
    // "$1" keeps the inner shell from expanding it.
    int rc = platform::systemLauncher().run(
        "sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", odd, out.string()}, true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testing::readFile(out), odd);
}

TEST(Launcher, MissingProgramIs127) {
    // 127 is also the shell's own status for a command not found.
    EXPECT_EQ(platform::systemLauncher().run("/nonexistent/quindrell-no-such-program", {}, true), 127);
}

TEST(FileSystem, FreeSpaceRenameRemove) {
    testing::TempDir dir;
    auto& fs = platform::systemFileSystem();
    EXPECT_TRUE(fs.freeSpace(dir.path().string()).has_value());
    EXPECT_FALSE(fs.freeSpace((dir / "missing").string()).has_value());
    testing::writeFile(dir / "a", "x");
    EXPECT_TRUE(fs.rename((dir / "a").string(), (dir / "b").string()));
    EXPECT_TRUE(fs.remove((dir / "b").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST(Random, FillsDistinctBytes) {
    std::array<std::uint8_t, 32> a{}, b{};
    platform::systemRandom().fill(a);
    platform::systemRandom().fill(b);
    // Two honest 32-byte fills would match with a chance of 1 in 2^256.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quindrell::platform
