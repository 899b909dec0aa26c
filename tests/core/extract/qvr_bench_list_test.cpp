// `qvr-bench list` end to end on archives made by the creation engine and on an old QKD2 archive;
// the --priority option of create, extract and zip.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/qkd2_writer.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// Runs the qvr-bench program through a shell on archives built in a temporary folder and compares
// its output, exit status and extracted files with exact expectations. SetUp finds the program and
// stops the test before its body if it is not built. The list helper puts the archive path in
// single quotes but inserts the options as they stand, so a pass phrase with a space needs its own
// quotes. It drops the error stream, so an expected empty string means that nothing was listed,
// whatever was reported there. The exit status comes back through the pointer.
class BenchListTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench_ = benchProgram();
        ASSERT_TRUE(fs::exists(bench_)) << bench_ << " is not built";
    }
    std::string list(const fs::path& archive, const std::string& options, int* status) {
        return runCommand(bench_.string() + " list '" + archive.string() + "' " + options + " 2>/dev/null", status);
    }
    fs::path bench_;
    TempDir dir_;
};

TEST_F(BenchListTest, SingleArchiveWithProtectedNames) {
    ArchiveRequest r;
    r.normal = {{"docs/a.txt", "abc"}, {"empty", ""}};
    r.protectedFiles = {{"p.txt", "hidden name"}};
    r.invisible = {{"inv.txt", "invisible"}};
    r.pass1 = "phrase one";
    r.pass2 = "phrase two";
    const auto made = makeArchive(dir_.path(), "a.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    int status = -1;
    // A line holds the size, a state and the name, separated by tabs. Without a pass phrase the
    // protected file shows its real size, 11, but a placeholder for its name, and the invisible
    // file is not mentioned.
    EXPECT_EQ(list(made[0], "", &status), "3\tUNKNOWN\tdocs/a.txt\n0\tUNKNOWN\tempty\n11\tUNKNOWN\t*ENC*\n");
    EXPECT_EQ(status, 0);
    // A wrong pass phrase gives the same listing as none at all, so the invisible file stays
    // unannounced.
    EXPECT_EQ(list(made[0], "--pass1 'wrong one'", &status),
              "3\tUNKNOWN\tdocs/a.txt\n0\tUNKNOWN\tempty\n11\tUNKNOWN\t*ENC*\n");
    EXPECT_EQ(list(made[0], "--pass1 'phrase one' --pass2 'phrase two'", &status),
              "3\tUNKNOWN\tdocs/a.txt\n0\tUNKNOWN\tempty\n11\tUNKNOWN\tp.txt\n9\tUNKNOWN\tinv.txt\n");
    EXPECT_EQ(status, 0);

    // A damaged header is not listed.
    std::string bytes = readFile(made[0]);
    // Byte 2 is covered by all three header checksums, so each of them stops matching.
    bytes[2] = '?';
    writeFile(dir_.path() / "bad.qvr", bytes);
    EXPECT_EQ(list(dir_.path() / "bad.qvr", "", &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(list(dir_.path() / "missing.qvr", "", &status), "");
    EXPECT_NE(status, 0);
}

TEST_F(BenchListTest, VolumeSetListsOnceWithAFileAcrossVolumes) {
    ArchiveRequest r;
    // Noise does not compress, so these sizes carry over into the archive: 160004 bytes of content
    // cannot fit under the limit of 100000 and have to be split.
    r.normal = {{"a.bin", noiseBytes(60000, 1)}, {"b.bin", noiseBytes(100000, 2)}, {"c.txt", "tail"}};
    r.volumeLimit = 100000;
    const auto made = makeArchive(dir_.path(), "set.qvr", r);
    ASSERT_EQ(made.size(), 3u);
    int status = -1;
    // Naming the first volume is enough to list the whole set, and the file that crosses a volume
    // boundary appears once with its full size.
    EXPECT_EQ(list(made[0], "", &status), "60000\tUNKNOWN\ta.bin\n100000\tUNKNOWN\tb.bin\n4\tUNKNOWN\tc.txt\n");
    EXPECT_EQ(status, 0);
    // Without its last volume the set is not listed.
    fs::remove(made[2]);
    EXPECT_EQ(list(made[0], "", &status), "");
    EXPECT_NE(status, 0);
}

TEST_F(BenchListTest, ProtectedFileOfASetListsAndExtractsWithItsPassPhrase) {
    ArchiveRequest r;
    r.normal = {{"a.bin", noiseBytes(60000, 1)}};
    r.protectedFiles = {{"secret.bin", noiseBytes(150000, 3)}};
    r.pass1 = "set phrase";
    r.volumeLimit = 100000;
    const auto made = makeArchive(dir_.path(), "pset.qvr", r);
    // The exact number of volumes is left open; what matters is that 210000 bytes of noise do not
    // fit into one.
    ASSERT_GE(made.size(), 2u);
    int status = -1;
    EXPECT_EQ(list(made[0], "--pass1 'set phrase'", &status),
              "60000\tUNKNOWN\ta.bin\n150000\tUNKNOWN\tsecret.bin\n");
    EXPECT_EQ(status, 0);
    const fs::path out = dir_.path() / "out";
    runCommand(bench_.string() + " extract '" + made[0].string() + "' '" + out.string() +
                   "' --pass1 'set phrase' 2>/dev/null",
               &status);
    EXPECT_EQ(status, 0);
    // noiseBytes gives the same bytes for the same size and seed, so the expected content is
    // generated again instead of being kept.
    EXPECT_EQ(readFile(out / "secret.bin"), noiseBytes(150000, 3));
    EXPECT_EQ(readFile(out / "a.bin"), noiseBytes(60000, 1));
}

// qvr-bench extract replaces existing files without a question, for both formats.
TEST_F(BenchListTest, ExtractReplacesExistingFiles) {
    ArchiveRequest r;
    r.normal = {{"a.txt", "new a"}, {"b.txt", "new b"}};
    const auto made = makeArchive(dir_.path(), "ow.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    const std::string old(200, 'o');  // archives below 149 bytes are not read at all
    writeFile(dir_.path() / "old.qkd2", makeQkd2({{"a.txt", old + "a"}, {"b.txt", old + "b"}}));
    // The second value is the content shared by both files of that archive, without its last
    // letter: "new " plus "a" is what a.txt must hold afterwards.
    const std::vector<std::pair<fs::path, std::string>> cases = {{made[0], "new "},
                                                                 {dir_.path() / "old.qkd2", old}};
    for (const auto& [archive, prefix] : cases) {
        SCOPED_TRACE(archive.string());
        // The stem keeps the two formats in folders of their own, out-ow and out-old, so the
        // second run does not find the files of the first.
        const fs::path out = dir_.path() / ("out-" + archive.stem().string());
        // a.txt is there beforehand and b.txt is not, so one run covers both replacing a file and
        // creating one.
        writeFile(out / "a.txt", "existing");
        int status = -1;
        // A question answered the wrong way would come back for ever: bounded by timeout(1).
        const std::string said = runCommand("timeout 60 " + bench_.string() + " extract '" + archive.string() + "' '" +
                                                out.string() + "' 2>&1",
                                            &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(readFile(out / "a.txt"), prefix + "a");
        EXPECT_EQ(readFile(out / "b.txt"), prefix + "b");
    }
}

TEST_F(BenchListTest, OldFormatArchive) {
    // The 200-byte content keeps the archive above the 149-byte minimum. The third name holds one
    // backslash, which the listing must show unchanged and not turn into a slash.
    const std::string bytes = makeQkd2({{"one.txt", std::string(200, '1')}, {"zero", ""}, {"sub\\two", "2"}});
    writeFile(dir_.path() / "old.qkd2", bytes);
    int status = -1;
    EXPECT_EQ(list(dir_.path() / "old.qkd2", "", &status),
              "200\tUNKNOWN\tone.txt\n0\tUNKNOWN\tzero\n1\tUNKNOWN\tsub\\two\n");
    EXPECT_EQ(status, 0);
}

// A name made to steer a terminal: listed escaped, refused when extracted (exit 1), and its
// refusal printed escaped too; the file beside it still comes out.
TEST_F(BenchListTest, NamesWithControlCharactersArePrintedEscapedAndRefused) {
    ArchiveRequest r;
    // The third field is the name recorded in the archive, as the listing shows; "evil" is the
    // content and accounts for the size 4.
    r.normal = {{"x", "evil", "a\x1b]2;title\x07\nb"}, {"ok.txt", "ok"}};
    const auto made = makeArchive(dir_.path(), "esc.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    int status = -1;
    // The newline has to be escaped as well as the escape character: printed raw it would split
    // the entry into two lines of a listing that has one line per entry.
    EXPECT_EQ(list(made[0], "", &status), "4\tUNKNOWN\ta\\x1b]2;title\\x07\\x0ab\n2\tUNKNOWN\tok.txt\n");
    EXPECT_EQ(status, 0);
    const fs::path out = dir_.path() / "out";
    const std::string said =
        runCommand(bench_.string() + " extract '" + made[0].string() + "' '" + out.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("Refused: \"a\\x1b]2;title\\x07\\x0ab\" (control character in the name)"), std::string::npos)
        << said;
    // Searches the combined output for the raw escape byte, which catches a message that prints
    // the name a second time without escaping it.
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_EQ(readFile(out / "ok.txt"), "ok");
    // ok.txt is the one item in the folder, so the refused entry was not written under some
    // altered name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A set whose second volume was resealed as the last one has intact volumes only: the check still
// says it is damaged, since the set records more files than its volumes hold.
TEST_F(BenchListTest, CheckOfASetCutShortIsDamaged) {
    ArchiveRequest r;
    // The four files add up to 400000 bytes of noise, which needs at least three volumes of
    // 150000. Seeds 60 to 63 give each file different content.
    for (int i = 0; i < 4; ++i) r.normal.push_back({"f" + std::to_string(i), noiseBytes(100000, 60 + i)});
    r.volumeLimit = 150000;
    const auto made = makeArchive(dir_.path(), "cut.qvr", r);
    ASSERT_GE(made.size(), 3u);
    writeFile(made[1], damageVolume(readFile(made[1]), "resealed flag"));
    int status = -1;
    const std::string said = runCommand(bench_.string() + " check '" + made[0].string() + "' 2>&1", &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("set: 4 files recorded, "), std::string::npos) << said;
}

// --priority takes the index of the progress windows' list, 0 to 6, and changes nothing in what
// is written: the files come back the same, a ZIP archive is the same bytes.
TEST_F(BenchListTest, PriorityOfCreateExtractAndZip) {
    writeFile(dir_.path() / "src/a.txt", "alpha");
    writeFile(dir_.path() / "src/sub/b.txt", std::string(100'000, 'b'));
    const std::string bench = "timeout 60 " + bench_.string(), src = "'" + (dir_.path() / "src").string() + "'";
    auto run = [&](const std::string& args) {
        int status = -1;
        const std::string said = runCommand(bench + " " + args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << args << ": " << said;
    };
    // The reference archive is made without --priority; the ZIP files made with it below are
    // compared with this one byte for byte.
    run("zip '" + (dir_.path() / "3.zip").string() + "' " + src);
    for (const std::string p : {"2", "6"}) {
        SCOPED_TRACE(p);
        const std::string qvr = "'" + (dir_.path() / (p + ".qvr")).string() + "'";
        const fs::path out = dir_.path() / ("out" + p);
        run("create " + qvr + " --workers 2 --priority " + p + " " + src);
        run("extract " + qvr + " '" + out.string() + "' --workers 2 --priority " + p);
        EXPECT_EQ(readFile(out / "src/a.txt"), "alpha");
        EXPECT_EQ(readFile(out / "src/sub/b.txt"), std::string(100'000, 'b'));
        run("zip '" + (dir_.path() / (p + ".zip")).string() + "' --priority " + p + " " + src);
        EXPECT_EQ(readFile(dir_.path() / (p + ".zip")), readFile(dir_.path() / "3.zip"));
    }
    // One value above the range, one below it and one that is not a number.
    for (const std::string bad : {"7", "-1", "x"}) {
        // The extract command names 2.qvr, which the loop above created, so the priority is the
        // one thing wrong with the command and status 2 cannot come from a missing archive.
        for (const std::string& cmd : {"create '" + (dir_.path() / "bad.qvr").string() + "' " + src,
                                      "extract '" + (dir_.path() / "2.qvr").string() + "' '" +
                                          (dir_.path() / "bad").string() + "'",
                                      "zip '" + (dir_.path() / "bad.zip").string() + "' " + src}) {
            int status = -1;
            runCommand(bench + " " + cmd + " --priority " + bad + " 2>/dev/null", &status);
            EXPECT_EQ(status, 2) << cmd << " --priority " << bad;
        }
    }
    // The option is rejected before create has started an output file.
    EXPECT_FALSE(fs::exists(dir_.path() / "bad.qvr"));
}

}  // namespace
}  // namespace quindrell::testing
