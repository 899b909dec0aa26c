// The machine's files as the creation job sees them: what the table pass learns of a listed file
// without opening it must agree with what opening it gives, and refuse what opening refuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "create/job_io.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using create::InputInfo;
using create::systemJobFiles;

TEST(JobFiles, ProbeAgreesWithOpening) {
    TempDir dir;
    writeFile(dir / "empty", "");
    writeFile(dir / "small", "a few bytes");
    writeFile(dir / "chunk", std::string(65535, 'c'));
    writeFile(dir / "large", std::string(65536 * 3 + 7, 'l'));
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    writeFile(dir / "locked", "secret");
    fs::permissions(dir / "locked", fs::perms::none);

    for (const char* name : {"empty", "small", "chunk", "large", "folder", "link", "dangling", "pipe", "missing",
                             "locked"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        InputInfo opened, probed;
        int openError = -1, probeError = -1;
        const bool canOpen = systemJobFiles().openInput(path, &opened, &openError) != nullptr;
        const bool canProbe = systemJobFiles().probeInput(path, &probed, &probeError);
        EXPECT_EQ(canProbe, canOpen);
        EXPECT_EQ(probeError, openError);
        if (!canOpen) continue;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(probed.size, st.st_size);
        EXPECT_EQ(probed.device, static_cast<std::uint64_t>(st.st_dev));
        EXPECT_EQ(probed.inode, static_cast<std::uint64_t>(st.st_ino));
        EXPECT_EQ(probed.size, opened.size);

        // Opened after the probe, the file gives its bytes, whether or not its status is looked at.
        int error = -1;
        auto in = systemJobFiles().openProbed(path, probed.size, &error);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(error, 0);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(probed.size) + 1);
        EXPECT_EQ(in->readAt(0, bytes), probed.size);
        const std::string want = readFile(dir / name);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + probed.size), want);
    }
    // As root the locked file can be read, and both say so; otherwise both refuse it.
    InputInfo info;
    int error = 0;
    EXPECT_EQ(systemJobFiles().probeInput((dir / "locked").string(), &info, &error), ::geteuid() == 0);
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(JobFiles, OpeningAfterTheProbeFailsWhenTheFileIsGoneOrNoLongerAFile) {
    TempDir dir;
    writeFile(dir / "small", "small");
    const std::string path = (dir / "small").string();
    InputInfo info;
    int error = 0;
    ASSERT_TRUE(systemJobFiles().probeInput(path, &info, &error));
    fs::remove(path);
    EXPECT_EQ(systemJobFiles().openProbed(path, info.size, &error), nullptr);
    EXPECT_EQ(error, ENOENT);

    // Replaced by a folder: it opens, but its read fails instead of giving bytes.
    fs::create_directories(path);
    auto in = systemJobFiles().openProbed(path, info.size, &error);
    if (in) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.size));
        EXPECT_LT(in->readAt(0, bytes), 0);
    }
}

}  // namespace
}  // namespace quindrell::testing
