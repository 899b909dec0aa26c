// Archives whose structure was changed and then sealed again as a forger would (every entry
// checksum, table MD5, block digest, identity, header checksum and the trailer MD5 recomputed by
// tests/data/repair/reseal.py with python's hashlib): `check`, `request`, `n4m --recovery` and
// `extract` must all find each one damaged, and the repair exchange with the pristine archive must
// give the pristine archive back, or refuse; a rebuild is never whole for a result that `check`
// rejects. Sets of volumes whose volumes stand in the wrong places, or whose pieces no longer join,
// are damaged to `check` and `extract` of the set and to the recovery window's check of the
// volumes where they break.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/crypto/digests.h"
#include "core/extract/integrity_check.h"
#include "core/extract/open_route.h"
#include "core/extract/session_opening.h"
#include "repair_helpers.h"
#include "support/scripted_dialogs.h"

namespace quindrell::testing {
namespace {

// An address-space limit (`ulimit -v`) stops a sanitized driver before main(): the sanitizers
// reserve terabytes of address space for their shadow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs tests/data/repair/reseal.py: `out` is `in` with `change` made and sealed again.
void reseal(const fs::path& in, const fs::path& out, const std::string& change) {
    int status = -1;
    const std::string said = runCommand("python3 " + q(fs::path(QUINDRELL_TEST_DATA) / "repair" / "reseal.py") + " " +
                                            q(in) + " " + q(out) + " " + change + " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << said;
}

// A case's name as a test name ("-" is not allowed there).
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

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
    // A stored name that does not inflate.
    {"name-byte", true},
    // Exactly the empty chunk that ends a file is stored as 0 bytes.
    {"empty-to-one", true},        {"full-chunk-plus-one", true}, {"small-to-empty", true},
};

class PristineArchive {
protected:
    void makePristine() {
        ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
        writeFile(dir_ / "in" / "noise.bin", noiseBytes(200000, 3));
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
        writeFile(dir_ / "in" / "text.txt", text);
        writeFile(dir_ / "in" / "empty", "");
        writeFile(dir_ / "in" / "small.txt", "abc");
        // Last in the archive: a file whose last chunk is empty.
        writeFile(dir_ / "in" / "zero-ended.bin", noiseBytes(65535, 5));
        std::string said;
        ASSERT_EQ(bench("create " + q(pristine()) + " " + q(dir_ / "in"), &said), 0) << said;
    }
    fs::path pristine() const { return dir_ / "a.qvr"; }
    // bad.qvr, the pristine archive with a byte of its first block changed, and its request r.tvz.
    void requestForADamagedBlock() {
        std::string bad = readFile(pristine());
        flip(bad, static_cast<std::uint64_t>(recordOf(pristine()).TABLA_BLOQUES.at(0).POSICION) + 3);
        writeFile(dir_ / "bad.qvr", bad);
        std::string said;
        ASSERT_EQ(bench("request " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    }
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
    ASSERT_NO_FATAL_FAILURE(reseal(pristine(), bad, c.name));
    ASSERT_NE(readFile(bad), readFile(pristine()));

    std::string said;
    EXPECT_EQ(bench("check " + q(bad), &said), 1) << said;
    EXPECT_NE(said.find("\ndamaged\n"), std::string::npos) << said;
    EXPECT_NE(said.find("      -"), std::string::npos) << "the structure's finding is told: " << said;
    ASSERT_EQ(bench("request " + q(bad) + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    EXPECT_EQ(said.find("verdict: correct"), std::string::npos) << said;
    // Refused at once, within a bound of memory that a count of 2^31 blocks would break.
    EXPECT_EQ(bench("n4m " + q(bad) + " --recovery " + q(dir_ / "r.n4m"), &said), 1) << said;
    EXPECT_FALSE(fs::exists(dir_ / "r.n4m"));
    if (!kSanitized) {
        int status = -1;
        runCommand("ulimit -v 1000000; " + benchProgram().string() + " n4m " + q(bad) + " --recovery " +
                       q(dir_ / "r.n4m") + " >/dev/null 2>&1",
                   &status);
        EXPECT_EQ(status, 1);
    }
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

INSTANTIATE_TEST_SUITE_P(Resealed, StructureAgreement, ::testing::ValuesIn(kChanges), caseName<Change>);

// The rebuild's last check is the full check: an answer that lacks a part the structure puts in
// doubt (the file table, its flag taken out of the request, with its reserved byte changed or a name
// that does not inflate) leaves a partial result, which `check` rejects too.
TEST_F(StructureAgreementRebuild, APartInDoubtThatTheAnswerLacksLeavesItPartial) {
    for (const bool name : {false, true}) {
        SCOPED_TRACE(name ? "a name that does not inflate" : "the reserved byte");
        const archive::TQVR r = recordOf(pristine());
        std::string bad = readFile(pristine());
        if (name) {
            ASSERT_NO_FATAL_FAILURE(reseal(pristine(), dir_ / "named.qvr", "name-byte"));
            bad = readFile(dir_ / "named.qvr");
        } else {
            bad[static_cast<std::size_t>(r.POS_FICHEROS) + 4] = '\x01';
        }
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
}

// A copy whose stored name does not inflate is no intact copy: it answers no request.
TEST_F(StructureAgreementRebuild, ACopyWithANameThatDoesNotInflateAnswersNothing) {
    ASSERT_NO_FATAL_FAILURE(reseal(pristine(), dir_ / "copy.qvr", "name-byte"));
    ASSERT_NO_FATAL_FAILURE(requestForADamagedBlock());
    std::string said;
    EXPECT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(dir_ / "copy.qvr") + " " + q(dir_ / "r.tvq"), &said), 2)
        << said;
    EXPECT_FALSE(fs::exists(dir_ / "r.tvq"));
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

    ASSERT_NO_FATAL_FAILURE(requestForADamagedBlock());
    std::string said;
    ASSERT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(pristine()) + " " + q(dir_ / "r.tvq"), &said), 0) << said;
    ASSERT_EQ(bench("rebuild " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvq") + " " + q(out / "fixed.qvr"), &said), 0)
        << said;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(readFile(out / "fixed.qvr"), readFile(pristine()));
}

// A set of four volumes holding one file of 700,000 bytes, changed as a user or a forger might.
struct SetChange {
    const char* name;
    // Copies: {file, from}: volume `file` of the changed set holds volume `from` of the pristine one.
    std::vector<std::pair<int, int>> copies;
    // Resealed: volume `resealed` with reseal.py's `change` (0: none).
    int resealed;
    const char* change;
    // The volumes (by their names' numbers) that the recovery window's check refuses in the set as
    // the walk reads it; the others read are accepted.
    std::vector<int> refused;
    // The resealed volume is damaged on its own too (not only in its place in the set).
    bool aloneDamaged;
};

const SetChange kSetChanges[] = {
    {"volumes-swapped", {{3, 4}, {4, 3}}, 0, "", {2, 3}, false},
    {"volume-duplicated", {{2, 4}}, 0, "", {1, 2}, false},
    {"last-volume-early", {}, 2, "another-volume-255", {2}, true},
    {"no-volume-follows", {}, 2, "no-volume-follows", {2}, true},
    // Volume 1 alone is whole; only the set shows its file's size differing from the next piece's.
    {"size-off-by-one", {}, 1, "size-off-by-one", {1, 2, 3, 4}, false},
};

class StructureAgreementSet : public ::testing::TestWithParam<SetChange> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
        writeFile(dir_ / "in" / "big.bin", noiseBytes(700000, 7));
        fs::create_directories(dir_ / "p");
        std::string said;
        ASSERT_EQ(bench("create " + q(dir_ / "p" / "s.qvr") + " --volume 200000 " + q(dir_ / "in"), &said), 0) << said;
        ASSERT_TRUE(fs::exists(volume("p", 4)) && !fs::exists(volume("p", 5)));
    }
    fs::path volume(const char* folder, int n) const { return dir_ / folder / ("s.000" + std::to_string(n) + ".qvr"); }
    TempDir dir_;
};

TEST_P(StructureAgreementSet, CheckExtractionAndTheRecoveryWindowAgree) {
    const SetChange& c = GetParam();
    fs::create_directories(dir_ / "s");
    for (int n = 1; n <= 4; ++n) fs::copy_file(volume("p", n), volume("s", n));
    for (const auto& [file, from] : c.copies)
        fs::copy_file(volume("p", from), volume("s", file), fs::copy_options::overwrite_existing);
    if (c.resealed != 0) {
        ASSERT_NO_FATAL_FAILURE(reseal(volume("p", c.resealed), volume("s", c.resealed), c.change));
    }

    std::string said;
    EXPECT_EQ(bench("check " + q(volume("s", 1)), &said), 1) << said;
    EXPECT_NE(said.find("\ndamaged\n"), std::string::npos) << said;
    EXPECT_EQ(bench("extract " + q(volume("s", 1)) + " " + q(dir_ / "out"), &said), 1) << said;

    // The recovery window: the set opened by its first volume, then one file of it checked.
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    archive::ArchiveSession session;
    ScriptedDialogs dialogs;
    extract::ReaderUi ui;
    ui.dialogs = &dialogs;
    extract::SessionOpening opening(session, ui);
    extract::VolumeWalkTexts texts;
    ASSERT_TRUE(
        extract::openOwnFormat(opening, dialogs, extract::OpenSource::ExtractButton, volume("s", 1).string(), texts));
    std::vector<std::uint32_t> records{0};
    for (std::int32_t k = 2; k <= session.NUM_PARTES; ++k) records.push_back(static_cast<std::uint32_t>(k));
    for (std::uint32_t r : records) {
        const std::string name = (r == 0 ? session.QVR : session.MULTI_QVR[r]).NOMBRE;
        const int n = std::stoi(name.substr(name.size() - 8, 4));
        extract::IntegrityCheck check(session, extract::volumeCheckRequest(session, r));
        check.wait();
        const bool refused = std::find(c.refused.begin(), c.refused.end(), n) != c.refused.end();
        EXPECT_EQ(check.errorCode() != extract::CHECK_OK, refused) << name;
    }

    // A volume whose own bytes were changed is damaged to every judge of that file alone, and the
    // exchange with the pristine volume gives it back.
    if (!c.aloneDamaged) return;
    const fs::path bad = volume("s", c.resealed);
    ASSERT_EQ(bench("request " + q(bad) + " " + q(dir_ / "r.tvz"), &said), 0) << said;
    EXPECT_EQ(said.find("verdict: correct"), std::string::npos) << said;
    EXPECT_EQ(bench("n4m " + q(bad) + " --recovery " + q(dir_ / "r.n4m"), &said), 1) << said;
    ASSERT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(volume("p", c.resealed)) + " " + q(dir_ / "r.tvq"), &said), 0)
        << said;
    ASSERT_EQ(bench("rebuild " + q(bad) + " " + q(dir_ / "r.tvq") + " " + q(dir_ / "fixed.qvr"), &said), 0) << said;
    EXPECT_EQ(readFile(dir_ / "fixed.qvr"), readFile(volume("p", c.resealed)));
}

INSTANTIATE_TEST_SUITE_P(Sets, StructureAgreementSet, ::testing::ValuesIn(kSetChanges), caseName<SetChange>);

// Archives as the writer makes them stay intact to every judge: files ending with an empty chunk
// (empty ones, multiples of the block size, one cut between volumes), as one archive and as a set.
TEST(StructureAgreementGenuine, EmptyChunksAndPiecesAsWrittenAreIntact) {
    ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
    TempDir dir;
    writeFile(dir / "in" / "a.bin", noiseBytes(5 * 65535, 1));
    writeFile(dir / "in" / "b", "");
    writeFile(dir / "in" / "c.bin", noiseBytes(65535, 2));
    writeFile(dir / "in" / "d.bin", noiseBytes(2 * 65535, 3));
    std::string said;
    ASSERT_EQ(bench("create " + q(dir / "one.qvr") + " " + q(dir / "in"), &said), 0) << said;
    ASSERT_EQ(bench("create " + q(dir / "s.qvr") + " --volume 100000 " + q(dir / "in"), &said), 0) << said;
    ASSERT_TRUE(fs::exists(dir / "s.0005.qvr"));
    for (const char* archive : {"one.qvr", "s.0001.qvr"}) {
        EXPECT_EQ(bench(std::string("check ") + q(dir / archive), &said), 0) << said;
        EXPECT_EQ(bench(std::string("extract ") + q(dir / archive) + " " + q(dir / "out" / archive), &said), 0) << said;
    }
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() != ".qvr") continue;
        EXPECT_EQ(bench("request " + q(e.path()) + " " + q(dir / "r.tvz"), &said), 1) << said;
        EXPECT_EQ(bench("n4m " + q(e.path()) + " --recovery " + q(dir / "r.n4m"), &said), 0) << said;
    }
}

// A rebuild into a file system too small for it names that file system and says that it is full;
// nothing is left there.
TEST_F(StructureAgreementRebuild, IntoAFullFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    int status = -1;
    runCommand("mount -t tmpfs -o size=64k quindrell-test " + q(small) + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { runCommand("umount " + q(at) + " 2>&1"); }
    } unmount{small};

    ASSERT_NO_FATAL_FAILURE(requestForADamagedBlock());
    std::string said;
    ASSERT_EQ(bench("answer " + q(dir_ / "r.tvz") + " " + q(pristine()) + " " + q(dir_ / "r.tvq"), &said), 0) << said;
    EXPECT_EQ(bench("rebuild " + q(dir_ / "bad.qvr") + " " + q(dir_ / "r.tvq") + " " + q(small / "fixed.qvr"), &said), 2);
    const std::string size = common::INTTOSTRC(static_cast<std::int64_t>(fs::file_size(dir_ / "bad.qvr")));
    EXPECT_NE(said.find("You need " + size + " bytes free on drive \"" + small.string() + "\". Please free some space"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("The file system \"" + small.string() + "\" is full: the repaired archive does not fit"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("essential part"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(small));
}

}  // namespace
}  // namespace quindrell::testing
