// The whole repair exchange end to end through qvr-bench: an archive made by `qvr-bench create`,
// a copy damaged in one way, `request` from the damaged copy, `answer` from the pristine one,
// `rebuild`; the result must be identical to the pristine archive (cmp), or, where the damage
// cannot be answered in one round, a partial result of the right length that keeps every byte the
// damaged copy still had.

#include <functional>

#include "repair_helpers.h"

namespace quindrell::testing {
namespace {

struct DamageCase {
    const char* name;
    std::function<void(std::string&, const archive::TQVR&)> damage;
    bool whole;  // the rebuild gives the pristine archive back
};

class RepairExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
        writeFile(dir_ / "in" / "noise.bin", noiseBytes(700000, 7));
        std::string text;
        for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\n";
        writeFile(dir_ / "in" / "text.txt", text);
        writeFile(dir_ / "in" / "empty", "");
    }

    // Runs the exchange on a damaged copy of `pristine`; checks the result.
    void exchange(const fs::path& pristine, const DamageCase& c) {
        SCOPED_TRACE(c.name);
        const std::string good = readFile(pristine);
        std::string bad = good;
        c.damage(bad, recordOf(pristine));
        ASSERT_NE(bad, good);
        const fs::path damaged = dir_ / (std::string(c.name) + ".qvr");
        const fs::path tvz = dir_ / (std::string(c.name) + ".tvz");
        const fs::path tvq = dir_ / (std::string(c.name) + ".tvq");
        const fs::path out = dir_ / (std::string(c.name) + ".FIX.qvr");
        writeFile(damaged, bad);
        std::string said;
        ASSERT_EQ(bench("request " + q(damaged) + " " + q(tvz), &said), 0) << said;
        ASSERT_EQ(bench("answer " + q(tvz) + " " + q(pristine) + " " + q(tvq), &said), 0) << said;
        const int rebuilt = bench("rebuild " + q(damaged) + " " + q(tvq) + " " + q(out), &said);
        EXPECT_EQ(readFile(damaged), bad) << "the damaged archive was changed";
        if (c.whole) {
            EXPECT_EQ(rebuilt, 0) << said;
            int status = -1;
            runCommand("cmp " + q(out) + " " + q(pristine), &status);
            EXPECT_EQ(status, 0) << "the rebuilt archive differs from the pristine one";
            return;
        }
        EXPECT_EQ(rebuilt, 1) << said;
        const std::string got = readFile(out);
        ASSERT_EQ(got.size(), good.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool fromDamaged = i < bad.size() && got[i] == bad[i];
            const bool fromAnswer = got[i] == good[i];
            const bool filled = i >= bad.size() && got[i] == 0;
            ASSERT_TRUE(fromDamaged || fromAnswer || filled) << "byte " << i;
            if (i < bad.size() && bad[i] != good[i] && got[i] != bad[i]) {
                // A byte the damaged copy had may only be replaced by the answer's.
                ASSERT_EQ(got[i], good[i]) << "byte " << i;
            }
        }
        // A second round on the partial result finishes the repair.
        const fs::path tvz2 = dir_ / (std::string(c.name) + "-2.tvz");
        const fs::path tvq2 = dir_ / (std::string(c.name) + "-2.tvq");
        const fs::path out2 = dir_ / (std::string(c.name) + "-2.qvr");
        ASSERT_EQ(bench("request " + q(out) + " " + q(tvz2), &said), 0) << said;
        ASSERT_EQ(bench("answer " + q(tvz2) + " " + q(pristine) + " " + q(tvq2), &said), 0) << said;
        EXPECT_EQ(bench("rebuild " + q(out) + " " + q(tvq2) + " " + q(out2), &said), 0) << said;
        EXPECT_EQ(readFile(out2), good);
    }

    TempDir dir_;
};

std::uint64_t blockAt(const archive::TQVR& r, std::size_t k) {
    return static_cast<std::uint64_t>(r.TABLA_BLOQUES.at(k).POSICION) + r.TABLA_BLOQUES.at(k).TAM / 2;
}

const std::vector<DamageCase>& commonCases() {
    static const std::vector<DamageCase> cases = {
        {"one-block", [](std::string& b, const archive::TQVR& r) { flip(b, blockAt(r, 3)); }, true},
        {"several-blocks",
         [](std::string& b, const archive::TQVR& r) {
             for (std::size_t k : {std::size_t{0}, std::size_t{4}, r.TABLA_BLOQUES.size() - 2}) flip(b, blockAt(r, k));
         },
         true},
        {"block-table", [](std::string& b, const archive::TQVR& r) { flip(b, static_cast<std::uint64_t>(r.POS_BLOQUES) + 40); },
         true},
        {"file-table", [](std::string& b, const archive::TQVR& r) { flip(b, static_cast<std::uint64_t>(r.POS_FICHEROS) + 30); },
         true},
        // A bad tag: the blocks are still checked against the block table behind it.
        {"file-table-tag",
         [](std::string& b, const archive::TQVR& r) {
             flip(b, static_cast<std::uint64_t>(r.POS_FICHEROS));
             flip(b, blockAt(r, 2));
         },
         true},
        {"header-section-2",
         [](std::string& b, const archive::TQVR& r) { flip(b, r.TIPO == 2 ? 130 : 80); }, true},
        {"trailer", [](std::string& b, const archive::TQVR&) { flip(b, b.size() - 60); }, true},
        {"trailer-and-a-block",
         [](std::string& b, const archive::TQVR& r) {
             flip(b, b.size() - 60);
             flip(b, blockAt(r, 1));
         },
         true},
        // The file table's reserved byte (outside its MD5): the table is asked for with the block.
        {"reserved-byte-and-a-block",
         [](std::string& b, const archive::TQVR& r) {
             b[static_cast<std::size_t>(r.POS_FICHEROS) + 4] = '\xFF';
             flip(b, blockAt(r, 2));
         },
         true},
    };
    return cases;
}

TEST_F(RepairExchangeTest, SingleArchive) {
    std::string said;
    ASSERT_EQ(bench("create " + q(dir_ / "a.qvr") + " " + q(dir_ / "in"), &said), 0) << said;
    for (const DamageCase& c : commonCases()) exchange(dir_ / "a.qvr", c);
    // Cut inside the blocks: the tables are before them, so every block past the cut is requested.
    exchange(dir_ / "a.qvr", {"truncated", [](std::string& b, const archive::TQVR& r) { b.resize(blockAt(r, 6)); }, true});
}

TEST_F(RepairExchangeTest, VolumeOfASet) {
    std::string said;
    ASSERT_EQ(bench("create " + q(dir_ / "s.qvr") + " --volume 600000 " + q(dir_ / "in"), &said), 0) << said;
    const fs::path volume = dir_ / "s.0002.qvr";
    ASSERT_TRUE(fs::exists(volume));
    ASSERT_EQ(recordOf(volume).TIPO, 2);
    for (const DamageCase& c : commonCases()) exchange(volume, c);
    // A volume keeps its tables behind its blocks: cut inside the blocks, the block table is gone,
    // the blocks past the cut cannot be named in the first request, and a second round finishes.
    exchange(volume, {"truncated-volume", [](std::string& b, const archive::TQVR& r) { b.resize(blockAt(r, 3)); }, false});
}

TEST_F(RepairExchangeTest, AnswerFromAnotherArchiveAndIntactArchive) {
    std::string said;
    ASSERT_EQ(bench("create " + q(dir_ / "a.qvr") + " " + q(dir_ / "in" / "noise.bin"), &said), 0) << said;
    ASSERT_EQ(bench("create " + q(dir_ / "b.qvr") + " " + q(dir_ / "in" / "text.txt"), &said), 0) << said;
    EXPECT_EQ(bench("request " + q(dir_ / "a.qvr") + " " + q(dir_ / "x.tvz"), &said), 1) << said;
    EXPECT_FALSE(fs::exists(dir_ / "x.tvz"));
    std::string bad = readFile(dir_ / "a.qvr");
    flip(bad, blockAt(recordOf(dir_ / "a.qvr"), 2));
    writeFile(dir_ / "d.qvr", bad);
    ASSERT_EQ(bench("request " + q(dir_ / "d.qvr") + " " + q(dir_ / "d.tvz"), &said), 0) << said;
    EXPECT_EQ(bench("answer " + q(dir_ / "d.tvz") + " " + q(dir_ / "b.qvr") + " " + q(dir_ / "d.tvq"), &said), 3) << said;
    // A damaged copy cannot answer.
    EXPECT_EQ(bench("answer " + q(dir_ / "d.tvz") + " " + q(dir_ / "d.qvr") + " " + q(dir_ / "d.tvq"), &said), 2) << said;
    EXPECT_FALSE(fs::exists(dir_ / "d.tvq"));
    // An output never replaces an input.
    EXPECT_EQ(bench("answer " + q(dir_ / "d.tvz") + " " + q(dir_ / "a.qvr") + " " + q(dir_ / "a.qvr"), &said), 2) << said;
    EXPECT_EQ(readFile(dir_ / "a.qvr").size(), bad.size());
    ASSERT_EQ(bench("answer " + q(dir_ / "d.tvz") + " " + q(dir_ / "a.qvr") + " " + q(dir_ / "d.tvq"), &said), 0) << said;
    EXPECT_EQ(bench("rebuild " + q(dir_ / "d.qvr") + " " + q(dir_ / "d.tvq") + " " + q(dir_ / "d.qvr"), &said), 2) << said;
    EXPECT_EQ(readFile(dir_ / "d.qvr"), bad);
    // Header and trailer both bad: nothing can be requested.
    std::string lost = readFile(dir_ / "a.qvr");
    flip(lost, 20);
    flip(lost, lost.size() - 60);
    writeFile(dir_ / "lost.qvr", lost);
    EXPECT_EQ(bench("request " + q(dir_ / "lost.qvr") + " " + q(dir_ / "lost.tvz"), &said), 2) << said;
}

}  // namespace
}  // namespace quindrell::testing
