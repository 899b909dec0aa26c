// Archives whose structure was changed and then sealed again as a forger would (every entry
// checksum, table MD5, block digest, identity, header checksum and the trailer MD5 recomputed by
// tests/data/repair/reseal.py with python's hashlib): `check`, `request`, `n4m --recovery` and
// `extract` must all find each one damaged, and the repair exchange with the pristine archive must
// give the pristine archive back, or refuse; a rebuild is never whole for a result that `check`
// rejects.

#include <sys/wait.h>
#include <unistd.h>

#include "crypto/digests.h"
#include "repair_helpers.h"

namespace quindrell::testing {
namespace {

struct Change {
    const char* name;
    bool answered;  // the pristine archive can answer (the identity the request names is its own)
};

const Change kChanges[] = {
    {"first-block-ahead", true},  {"first-block-behind", true}, {"block-count-more", true},
    {"size-more", true},          {"files-here-less", true},    {"files-here-more", true},
    {"files-total-less", true},   {"block-count-copy", true},   {"trailer-count", true},
    {"trailer-offsets", true},    {"block-shorter", true},      {"table-reserved", true},
    {"huge-count", true},         {"table-count-huge", true},   {"insert-before-trailer", true},
    // The block's digest changes with its place, and so does the identity the request names.
    {"block-offset", false},
};

class PristineArchive {
protected:
    void makePristine() {
        if (!fs::exists(benchPath())) GTEST_SKIP() << "qvr-bench is not built";
        writeFile(dir_ / "in" / "noise.bin", noiseBytes(200000, 3));
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
        writeFile(dir_ / "in" / "text.txt", text);
        writeFile(dir_ / "in" / "empty", "");
        writeFile(dir_ / "in" / "small.txt", "abc");
        std::string said;
        ASSERT_EQ(bench("create " + q(pristine()) + " " + q(dir_ / "in"), &said), 0) << said;
    }
    fs::path pristine() const { return dir_ / "a.qvr"; }
    TempDir dir_;
};

class StructureAgreement : public ::testing::TestWithParam<Change>, protected PristineArchive {
protected:
    void SetUp() override { makePristine(); }
};

class StructureAgreementRebuild : public ::testing::Test, protected PristineArchive {
protected:
    void SetUp() override { makePristine(); }
};

TEST_P(StructureAgreement, EveryJudgeFindsItDamagedAndTheExchangeGivesThePristineArchiveBack) {
    const Change& c = GetParam();
    const fs::path bad = dir_ / "bad.qvr";
    int status = -1;
    const std::string script = (fs::path(QUINDRELL_TEST_DATA) / "repair" / "reseal.py").string();
    runCommand("python3 " + q(script) + " " + q(pristine()) + " " + q(bad) + " " + c.name, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(readFile(bad), readFile(pristine()));

    std::string said;
    EXPECT_EQ(bench("check " + q(bad), &said), 1) << said;
    EXPECT_NE(said.find("\ndamaged\n"), std::string::npos) << said;
    ASSERT_EQ(bench("request " + q(bad) + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    EXPECT_EQ(said.find("verdict: correct"), std::string::npos) << said;
    // Refused at once, within a bound of memory that a count of 2^31 blocks would break.
    EXPECT_EQ(bench("n4m " + q(bad) + " --recovery " + q(dir_ / "r.n4m"), &said), 1) << said;
    EXPECT_FALSE(fs::exists(dir_ / "r.n4m"));
    runCommand("ulimit -v 1000000; " + benchPath().string() + " n4m " + q(bad) + " --recovery " + q(dir_ / "r.n4m") +
                   " >/dev/null 2>&1",
               &status);
    EXPECT_EQ(status, 1);
    // Extracted with the damage reported (1), or refused whole as the archive window refuses it (2).
    const int extracted = bench("extract " + q(bad) + " " + q(dir_ / "out"), &said);
    EXPECT_EQ(extracted, said.find("Corrupt file, try to repair it.") == std::string::npos ? 1 : 2) << said;

    // The exchange.
    const int answered = bench("answer " + q(dir_ / "r.tvz") + " " + q(pristine()) + " " + q(dir_ / "r.tvq"), &said);
    if (!c.answered) {
        EXPECT_EQ(answered, 3) << said;
        return;
    }
    ASSERT_EQ(answered, 0) << said;
    const fs::path rebuilt = dir_ / "fixed.qvr";
    const int result = bench("rebuild " + q(bad) + " " + q(dir_ / "r.tvq") + " " + q(rebuilt), &said);
    EXPECT_EQ(result, 0) << said;
    if (result == 0) {
        EXPECT_EQ(readFile(rebuilt), readFile(pristine()));
        EXPECT_EQ(bench("check " + q(rebuilt), &said), 0) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Resealed, StructureAgreement, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// The rebuild's last check is the full check: an answer that lacks a part the structure puts in
// doubt (the file table's reserved byte here, its flag taken out of the request) leaves a partial
// result, which `check` rejects too.
TEST_F(StructureAgreementRebuild, APartInDoubtThatTheAnswerLacksLeavesItPartial) {
    std::string bad = readFile(pristine());
    const archive::TQVR r = recordOf(pristine());
    bad[static_cast<std::size_t>(r.POS_FICHEROS) + 4] = '\x01';
    flip(bad, static_cast<std::uint64_t>(r.TABLA_BLOQUES.at(1).POSICION) + 5);
    writeFile(dir_ / "bad.qvr", bad);
    std::string said;
    ASSERT_EQ(bench("request " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    std::string tvz = readFile(dir_ / "r.tvz");
    ASSERT_EQ(static_cast<std::uint8_t>(tvz[11]), 100) << "the file table is asked for";
    tvz[11] = 0;
    const auto head = crypto::md5(std::span(reinterpret_cast<const std::uint8_t*>(tvz.data()) + 5, 69));
    std::copy(head.begin(), head.end(), tvz.begin() + 74);
    writeFile(dir_ / "r.tvz", tvz);
    ASSERT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(pristine()) + " " + q(dir_ / "r.tvq"), &said), 0) << said;
    EXPECT_EQ(bench("rebuild " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvq") + " " + q(dir_ / "fixed.qvr"), &said), 1)
        << said;
    EXPECT_EQ(bench("check " + q(dir_ / "fixed.qvr"), &said), 1) << said;
}

// Rebuilt archives are written under the creation job's temporary names; what a rebuild killed
// outright left behind goes when the next one writes into the folder, on the creation job's rule.
TEST_F(StructureAgreementRebuild, TheLeftoversOfAKilledRebuildGo) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const fs::path leftover = out / (".fixed.qvr." + std::to_string(gone) + "-0.part");
    writeFile(leftover, readFile(pristine()).substr(0, 4000));
    const fs::path running = out / (".other.qvr." + std::to_string(::getpid()) + "-0.part");
    writeFile(running, "RARIZO");

    std::string bad = readFile(pristine());
    flip(bad, static_cast<std::uint64_t>(recordOf(pristine()).TABLA_BLOQUES.at(0).POSICION) + 3);
    writeFile(dir_ / "bad.qvr", bad);
    std::string said;
    ASSERT_EQ(bench("request " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    ASSERT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(pristine()) + " " + q(dir_ / "r.tvq"), &said), 0) << said;
    ASSERT_EQ(bench("rebuild " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvq") + " " + q(out / "fixed.qvr"), &said), 0)
        << said;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(readFile(out / "fixed.qvr"), readFile(pristine()));
}

}  // namespace
}  // namespace quindrell::testing
