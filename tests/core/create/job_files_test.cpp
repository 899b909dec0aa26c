// The machine's files as the creation job sees them: what the table pass learns of a listed file
// without opening it must agree with what opening it gives, and refuse what opening refuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/create/job_io.h"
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

// An output is flushed to the device now and then while it is written (on a thread of its own):
// written past several such flushes, with its start rewritten at the end as an archive's header is,
// it holds exactly what was written once closed.
TEST(JobFiles, OutputWrittenPastItsEarlyFlushesHoldsWhatWasWritten) {
    TempDir dir;
    const std::string path = (dir / "out.bin").string();
    int error = 0;
    auto out = systemJobFiles().createNew(path, &error);
    ASSERT_NE(out, nullptr) << error;
    const std::string piece = noiseBytes(1 << 20, 77);
    std::string expected;
    for (int i = 0; i < 40; ++i) {  // 40 MiB: a flush on the way, after 32 MiB
        const std::uint64_t at = expected.size();
        const std::string bytes = piece.substr(static_cast<std::size_t>(i) * 7919 % 4096) + std::to_string(i);
        ASSERT_EQ(out->writeAt(at, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())), 0);
        expected += bytes;
    }
    const std::string head(200, 'h');
    ASSERT_EQ(out->writeAt(0, std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())), 0);
    expected.replace(0, head.size(), head);
    EXPECT_EQ(out->close(), 0);
    out.reset();
    EXPECT_TRUE(readFile(path) == expected);
}

}  // namespace
}  // namespace quindrell::testing
