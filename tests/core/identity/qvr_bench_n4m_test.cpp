// `qvr-bench n4m` and `qvr-bench n4m-read` end to end: the three forms of one archive file's
// identity read back to the same link.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

class BenchN4mTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench_ = benchProgram();
        ASSERT_TRUE(fs::exists(bench_)) << bench_ << " is not built";
    }
    std::string run(const std::string& args, int* status) {
        return runCommand(bench_.string() + " " + args + " 2>/dev/null", status);
    }
    std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
    fs::path bench_;
    TempDir dir_;
};

TEST_F(BenchN4mTest, VolumeThreeInEveryFormReadsBackToItsLink) {
    ArchiveRequest r;
    r.normal = {{"big.bin", noiseBytes(500000, 3)}};
    r.volumeLimit = 150000;
    const auto volumes = makeArchive(dir_.path(), "set.qvr", r);
    ASSERT_GE(volumes.size(), 3u);
    int status = -1;
    const std::string link = run("n4m " + q(volumes[2]) + " --picture " + q(dir_ / "v3.bmp") + " --recovery " +
                                     q(dir_ / "v3.n4m"),
                                 &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(link.rfind("n4mlink://set.0003.qvr:", 0), 0u) << link;
    EXPECT_NE(link, run("n4m " + q(volumes[0]), &status));  // each volume has its own identity

    const std::string tail = link.substr(link.find(':', 10));
    EXPECT_EQ(run("n4m-read " + q(dir_ / "v3.bmp"), &status), "n4mlink://v3.qvr" + tail);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run("n4m-read " + q(dir_ / "v3.n4m"), &status), "n4mlink://v3.qvr" + tail);
    EXPECT_EQ(run("n4m-read '" + link.substr(0, link.size() - 1) + "'", &status), link);
    // A name without a picture extension is saved as JPEG under ".jpg".
    run("n4m " + q(volumes[2]) + " --picture " + q(dir_ / "v3pic"), &status);
    EXPECT_EQ(run("n4m-read " + q(dir_ / "v3pic.jpg"), &status), "n4mlink://v3pic.qvr" + tail);

    EXPECT_EQ(run("n4m-read 'n4mlink://x:00:1:1/'", &status), "");
    EXPECT_EQ(status, 2);
    writeFile(dir_ / "junk.jpg", "GIF89a....");
    run("n4m-read " + q(dir_ / "junk.jpg"), &status);
    EXPECT_EQ(status, 2);
}

// A damaged recovery file whose stored name (its own name when written) holds an escape sequence:
// the message that names it shows the control character escaped.
TEST_F(BenchN4mTest, DamagedRecoveryFileIsNamedEscaped) {
    ArchiveRequest r;
    r.normal = {{"f.bin", noiseBytes(1000, 5)}};
    const auto made = makeArchive(dir_.path(), "e.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    const fs::path recovery = dir_ / "evil\x1b[2J.n4m";
    int status = -1;
    run("n4m " + q(made[0]) + " --recovery " + q(recovery), &status);
    ASSERT_EQ(status, 0);
    std::string bytes = readFile(recovery);
    bytes.back() ^= 1;  // the end mark
    writeFile(dir_ / "damaged.n4m", bytes);
    const std::string err = runCommand(bench_.string() + " n4m-read " + q(dir_ / "damaged.n4m") + " 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("[evil\\x1b[2J.n4m]"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST_F(BenchN4mTest, DamagedArchiveGetsNoRecoveryFile) {
    ArchiveRequest r;
    r.normal = {{"f.bin", noiseBytes(100000, 4)}};
    const auto made = makeArchive(dir_.path(), "d.qvr", r);
    std::string bytes = readFile(made[0]);
    bytes[200] ^= 1;  // inside the first block
    writeFile(made[0], bytes);
    int status = -1;
    run("n4m " + q(made[0]) + " --recovery " + q(dir_ / "d.n4m"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "d.n4m"));
    run("n4m " + q(dir_ / "none.qvr"), &status);
    EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace quindrell::testing
