// The repair check's verdicts and log lines, and the rebuild's handling of what an answer does not
// replace, of the free space and of its output.

#include <algorithm>

#include "core/archive/qvr_header_trailer.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/repair/block_check.h"
#include "core/repair/rebuild.h"
#include "core/repair/tvq_file.h"
#include "core/repair/tvz_file.h"
#include "repair_helpers.h"

namespace quindrell::testing {
namespace {

using repair::BlockState;
using repair::CheckMode;
using repair::RepairCheck;
using repair::Verdict;

// Each test gets a fresh fixture object, and with it its own directory and pristine archive.
// Inputs are derived through damaged(), which works on a copy, so the original stays available as
// the expected result and as the source of answers.
class RepairCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        // The language is fixed because some expectations below are literal Spanish lines, such as
        // the CRC error in CountsAndBlockLines.
        common::IDI_CAMBIA(common::LANG_ESP);
        ArchiveRequest r;
        // Ten blocks: a.bin fills eight (the last nearly empty), b.txt two.
        r.normal = {{"a.bin", noiseBytes(7 * 65535 + 10, 1)}, {"b.txt", std::string(65535, 'x')}};
        pristine_ = makeArchive(dir_.path(), "p.qvr", r).at(0);
        // The record read from the undamaged file serves as the map for the tests: its table
        // positions and block offsets tell them which byte to change, even where the damaged copy
        // could no longer supply them.
        record_ = recordOf(pristine_);
        // The tests name blocks by fixed number, so a different split would aim their damage at
        // other data. A fatal failure here also keeps the test body from running.
        ASSERT_EQ(record_.TABLA_BLOQUES.size(), 10u);
    }

    // The change is made in memory and written under the given name in dir_. Using a name twice in
    // one test overwrites the earlier file, so files needed side by side must have different
    // names.
    fs::path damaged(const std::string& name, const std::function<void(std::string&)>& damage) {
        std::string b = readFile(pristine_);
        damage(b);
        writeFile(dir_ / name, b);
        return dir_ / name;
    }

    // Byte offset in the file at which block k starts, so block(8) + 1 is the second byte of that
    // block. k has to be below 10, the table size that SetUp asserts.
    std::uint64_t block(std::size_t k) const { return static_cast<std::uint64_t>(record_.TABLA_BLOQUES[k].POSICION); }

    // The wait comes first so that the log is complete when it is copied.
    static std::vector<std::string> run(RepairCheck& c) {
        c.wait();
        EXPECT_TRUE(c.finished());
        return c.log();
    }

    TempDir dir_;
    fs::path pristine_;
    archive::TQVR record_;
};

// Pairs each kind of damage with its verdict and the tail of the log. Earlier log lines are not
// compared, so they may change without breaking a case.
TEST_F(RepairCheckTest, Verdicts) {
    struct Case {
        const char* name;
        fs::path file;
        Verdict verdict;
        std::vector<common::MessageId> lastLines;  // the log ends with these
    };
    // The damaged files are all written while this list is being built, before the first check
    // starts, so their names have to differ from one another and from p.qvr.
    const std::vector<Case> cases = {
        {"intact",
         pristine_,
         Verdict::Correct,
         {common::msg::YORCH_TEXTO25, common::msg::YORCH_TEXTO27, common::msg::YORCH_TEXTO28}},
        {"trailer",
         damaged("t.qvr", [](auto& b) { flip(b, b.size() - 40); }),
         Verdict::Recoverable,
         {common::msg::YORCH_TEXTO25, common::msg::YORCH_TEXTO27, common::msg::YORCH_TEXTO30}},
        // Section 1 bad with an intact trailer: the trailer gives the tables and the blocks are checked.
        {"header section 1",
         damaged("h.qvr", [](auto& b) { flip(b, 20); }),
         Verdict::Recoverable,
         {common::msg::YORCH_TEXTO25, common::msg::YORCH_TEXTO27, common::msg::YORCH_TEXTO30}},
        {"header and trailer",
         damaged("ht.qvr",
                 [](auto& b) {
                     // Either flip alone is Recoverable in the cases above, because the header or
                     // the trailer still leads to the tables. Together they close both ways and
                     // the verdict drops to Unrecoverable.
                     flip(b, 20);
                     flip(b, b.size() - 40);
                 }),
         Verdict::Unrecoverable,
         {common::msg::YORCH_TEXTO8}},
        {"block table",
         damaged("bt.qvr", [this](auto& b) { flip(b, static_cast<std::uint64_t>(record_.POS_BLOQUES) + 50); }),
         Verdict::Unknown,
         {common::msg::YORCH_TEXTO41, common::msg::YORCH_TEXTO45}},
        // The first block of b.txt holds little: the verdict stays Recuperable.
        {"a small block",
         damaged("2.qvr",
                 [this](auto& b) {
                     // a.bin takes blocks 0 to 7, so block 8 is the first of b.txt. Two changed
                     // bytes in it still make one damaged block.
                     flip(b, block(8));
                     flip(b, block(8) + 1);
                 }),
         Verdict::Recoverable,
         {common::msg::YORCH_TEXTO25, common::msg::YORCH_TEXTO32}},
        // Three full noise blocks are well over 35 % of the file.
        {"costly",
         damaged("c.qvr",
                 [this](auto& b) {
                     // Noise hardly compresses, so each of these blocks is close to 65535 bytes:
                     // three come to about 196,600 of roughly 459,000, some 43 %.
                     for (int k : {0, 2, 4}) flip(b, block(k) + 9);
                 }),
         Verdict::Costly,
         {common::msg::YORCH_TEXTO32, common::msg::YORCH_TEXTO35}},
        {"100 bytes",
         damaged("100.qvr", [](auto& b) { b.resize(100); }),
         Verdict::Unrecoverable,
         {common::msg::YORCH_TEXTO4}},
        {"148 bytes",
         damaged("148.qvr", [](auto& b) { b.resize(148); }),
         Verdict::Unrecoverable,
         {common::msg::YORCH_TEXTO4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairCheck check(c.file.string(), CheckMode::Damaged);
        const auto log = run(check);
        EXPECT_EQ(check.outcome().verdict, c.verdict);
        // The index below is an unsigned subtraction that would wrap if the log were shorter than
        // the expected tail, so this has to be fatal. With 10 log lines and 3 expected, entries 7,
        // 8 and 9 are compared.
        ASSERT_GE(log.size(), c.lastLines.size());
        for (std::size_t i = 0; i < c.lastLines.size(); ++i)
            EXPECT_EQ(log[log.size() - c.lastLines.size() + i], common::DT(c.lastLines[i]));
    }
}

// The archive data the window shows: the file's own version when it is not supported, and type
// and version for a header of the right magic and version whose checksums fail.
TEST_F(RepairCheckTest, VersionShownAsTheFileHasIt) {
    // Recomputes the three section checksums after a header change, so that the check sees a
    // consistent header with another version instead of a damaged one. The last sum fills bytes
    // 147 and 148, the end of the 149-byte header.
    const auto resealHeader = [](std::string& b) {
        auto* h = reinterpret_cast<std::uint8_t*>(b.data());
        for (std::size_t at : {std::size_t{61}, std::size_t{115}, std::size_t{147}})
            common::putLE16(h + at, archive::headerSectionChecksum(std::span<const std::uint8_t>(h, 149), at));
    };
    // The version is stored low byte first: 1 at offset 6 and 2 at offset 7 read as 0x0201.
    // Resealing has to come after both writes.
    RepairCheck newer(damaged("v.qvr", [&](auto& b) { b[6] = 1; b[7] = 2; resealHeader(b); }).string(), CheckMode::Damaged);
    run(newer);
    EXPECT_EQ(newer.outcome().verdict, Verdict::NoStatus);
    EXPECT_TRUE(newer.info().versionOnly);
    EXPECT_EQ(newer.info().version, 0x0201);

    // Byte 30 is changed without resealing, so a header checksum fails while the version bytes at
    // 6 and 7 still hold the original value.
    RepairCheck badSum(damaged("s.qvr", [](auto& b) { flip(b, 30); }).string(), CheckMode::Damaged);
    run(badSum);
    EXPECT_FALSE(badSum.info().known);
    EXPECT_TRUE(badSum.info().versionOnly);
    EXPECT_EQ(badSum.info().version, common::QKD_VERSION);
    // Both tables were read whole.
    EXPECT_EQ(badSum.gaugeFiles(), 100);
    EXPECT_EQ(badSum.gaugeTable(), 100);
}

TEST_F(RepairCheckTest, CountsAndBlockLines) {
    // One block from each file is damaged: block 1 belongs to a.bin and block 8 to b.txt.
    RepairCheck check(damaged("d.qvr", [this](auto& b) { flip(b, block(1)); flip(b, block(8)); }).string(),
                      CheckMode::Damaged);
    const auto log = run(check);
    EXPECT_EQ(check.outcome().damagedCount, 2u);
    // The damaged bytes are the sizes of the two blocks as the table gives them, not the number of
    // bytes changed. The first size is widened so that the sum is made in 64 bits.
    EXPECT_EQ(check.outcome().damagedBytes, std::uint64_t{record_.TABLA_BLOQUES[1].TAM} + record_.TABLA_BLOQUES[8].TAM);
    // The number in BL() is the zero-based table index. Counting to exactly one also catches a
    // block reported twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), "  -BL(1): ERROR 3: \"Error de CRC, Bloque Corrupto\""), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "  -BL(8): ERROR 3: \"Error de CRC, Bloque Corrupto\""), 1);
    const auto& states = check.blocks();
    ASSERT_EQ(states.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(states[k], k == 1 || k == 8 ? BlockState::Damaged : BlockState::Intact) << k;
    // The request lists exactly those.
    const auto request = repair::requestFor(check.session().QVR, states);
    EXPECT_EQ(request.indexes, (std::vector<std::uint32_t>{1, 8}));
    archive::ArchiveSession shared;
    // apply() carries the results into another session, where the damage appears as a flag on each
    // table entry. Block 2 stands for the intact ones.
    check.apply(shared);
    EXPECT_TRUE(shared.QVR.TABLA_BLOQUES[1].DANADO);
    EXPECT_FALSE(shared.QVR.TABLA_BLOQUES[2].DANADO);
}

// In Copy mode the file is judged as a source for answering a request, so its identity counts as
// well as its state. The same trailer damage that is Recoverable in Damaged mode is an Error here.
TEST_F(RepairCheckTest, CopyVerdicts) {
    ArchiveRequest other;
    other.normal = {{"o.txt", "another archive"}};
    const fs::path otherArchive = makeArchive(dir_.path(), "o.qvr", other).at(0);
    repair::TTVZ request;
    request.blocks = true;
    request.N = 1;
    request.indexes = {1};
    // A request carries the first 48 bytes of the archive's identity. Without them the pristine
    // archive would not be recognised as the one the request asks about.
    std::copy(record_.IDENTIDAD.begin(), record_.IDENTIDAD.begin() + 48, request.identity.begin());
    struct Case {
        const char* name;
        fs::path file;
        Verdict verdict;
        common::MessageId last;
    };
    // The request names block 1 only, yet the case with block 3 damaged expects Damaged: the
    // verdict covers the copy's other blocks too.
    const std::vector<Case> cases = {
        {"intact", pristine_, Verdict::Correct, common::msg::YORVREC_TEXTO18},
        {"another archive", otherArchive, Verdict::Error, common::msg::YORVREC_TEXTO8},
        {"trailer damaged", damaged("t.qvr", [](auto& b) { flip(b, b.size() - 40); }), Verdict::Error,
         common::msg::YORVREC_TEXTO9},
        {"a block damaged", damaged("b.qvr", [this](auto& b) { flip(b, block(3)); }), Verdict::Damaged,
         common::msg::YORVREC_TEXTO20},
        {"not an archive", damaged("n.qvr", [](auto& b) { b.assign(500, 'z'); }), Verdict::Error,
         common::msg::YORVREC_TEXTO7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairCheck check(c.file.string(), CheckMode::Copy, &request);
        const auto log = run(check);
        EXPECT_EQ(check.outcome().verdict, c.verdict);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), common::DT(c.last));
    }
    // A file that cannot be opened ends the check with no verdict and a single line that quotes
    // its path.
    RepairCheck missing((dir_ / "missing.qvr").string(), CheckMode::Copy, &request);
    const auto log = run(missing);
    EXPECT_EQ(missing.outcome().verdict, Verdict::None);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::string(common::DT(common::msg::YORVREC_TEXTO4)) + "\"" + (dir_ / "missing.qvr").string() +
                          "\"" + std::string(common::DT(common::msg::YORVREC_TEXTO5)));
}

// The window's check hands over the entries as the archive reader reads them (names decoded while
// the blocks are checked, protected names left enciphered); a check that only counts them keeps
// none and comes to the same verdict, block states and request.
TEST_F(RepairCheckTest, EntriesHandedOverAsTheReaderReadsThem) {
    ArchiveRequest r;
    r.normal = {{"dir/uno.txt", "uno"}, {"dos ñ.bin", noiseBytes(70000, 4)}, {"tres.txt", std::string(300, 't')}};
    r.protectedFiles = {{"secreto.txt", "oculto"}};
    r.pass1 = "frase uno";
    const fs::path archive = makeArchive(dir_.path(), "n.qvr", r).at(0);
    std::string bytes = readFile(archive);
    const archive::TQVR record = recordOf(archive);
    // Damage inside a block leaves the file table alone, so the names of this second archive must
    // still match those read from the sound one.
    flip(bytes, static_cast<std::uint64_t>(record.TABLA_BLOQUES.at(1).POSICION) + 5);
    writeFile(dir_ / "nd.qvr", bytes);
    archive::ArchiveSession read;
    // The ordinary reader's result is the reference for both files below. It is opened without the
    // pass phrase, so the protected name stays enciphered.
    ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(read, archive.string(), false), extract::RESULT_OK);
    ASSERT_EQ(read.FICHEROS.size(), 4u);

    // Starts empty and is filled by the Damaged pass over nd.qvr. The Copy pass has to come after
    // it in the inner loop to be checked against a real request.
    repair::TTVZ request;
    for (const fs::path& file : {archive, dir_ / "nd.qvr"}) {
        for (const CheckMode mode : {CheckMode::Damaged, CheckMode::Copy}) {
            SCOPED_TRACE(file.string() + (mode == CheckMode::Copy ? " copy" : " damaged"));
            RepairCheck named(file.string(), mode, &request);
            RepairCheck counted(file.string(), mode, &request, true, repair::CheckEntries::Counted);
            named.wait();
            counted.wait();
            archive::ArchiveSession shared;
            named.apply(shared);
            ASSERT_EQ(shared.FICHEROS.size(), read.FICHEROS.size());
            for (std::size_t i = 0; i < read.FICHEROS.size(); ++i) {
                const archive::Tfichero &got = shared.FICHEROS[i], &want = read.FICHEROS[i];
                EXPECT_EQ(got.NOMBRE, want.NOMBRE) << i;
                EXPECT_EQ(got.NOMBRE_CIFRADO, want.NOMBRE_CIFRADO) << i;
                EXPECT_EQ(got.OCULTO, want.OCULTO) << i;
                EXPECT_EQ(got.DESCIFRADO, want.DESCIFRADO) << i;
                EXPECT_EQ(got.TAM, want.TAM) << i;
            }
            EXPECT_EQ(shared.NUM_FICHEROS, 3u);
            EXPECT_EQ(shared.NUM_OCULTOS, 1u);
            // Without entries the count must still come from the record: three normal files and
            // one protected make 4.
            EXPECT_TRUE(counted.session().FICHEROS.empty());
            EXPECT_EQ(counted.session().QVR.FICHEROS_AQUI, 4u);
            EXPECT_EQ(counted.outcome().verdict, named.outcome().verdict);
            EXPECT_EQ(counted.blocks(), named.blocks());
            EXPECT_EQ(counted.log(), named.log());
            if (mode == CheckMode::Damaged) {
                const auto want = repair::requestFor(named.session().QVR, named.blocks());
                const auto got = repair::requestFor(counted.session().QVR, counted.blocks());
                EXPECT_EQ(got.indexes, want.indexes);
                // Both checks were given the address of this request, so it is replaced only after
                // their waits have returned.
                if (file != archive) request = want;  // the copy is then checked against this request
            }
        }
    }
}

// A stand-in file system with a chosen amount of free space.
class FullDisk final : public platform::FileSystem {
public:
    explicit FullDisk(std::uint64_t free) : free_(free) {}
    // The answer is the same for whatever path is asked about.
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return free_; }
    bool rename(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }

private:
    std::uint64_t free_;
};

// Reuses the ten-block archive and its helpers. Deriving from the other fixture does not run that
// fixture's tests again.
class RebuildTest : public RepairCheckTest {
protected:
    // Checks `file`, answers a request for it (optionally with other block indexes) from the
    // pristine archive, and returns what the rebuild needs.
    repair::RebuildRequest prepare(const fs::path& file, const std::vector<std::uint32_t>* indexes = nullptr,
                                   bool withTrailer = true, bool withFileTable = true) {
        RepairCheck check(file.string(), CheckMode::Damaged);
        check.wait();
        repair::TTVZ request = repair::requestFor(check.session().QVR, check.blocks());
        // N and the blocks flag have to follow the replaced list. An empty list gives N = 0 and
        // clears the flag, so the request then asks for no blocks.
        if (indexes) {
            request.indexes = *indexes;
            request.N = static_cast<std::uint32_t>(indexes->size());
            request.blocks = request.N > 0;
        }
        // These switches can only take a part out of the request. Passing true leaves what the
        // check found and does not ask for a part that is sound.
        if (!withTrailer) request.trailer = false;
        if (!withFileTable) request.fileTable = false;
        RepairCheck copy(pristine_.string(), CheckMode::Copy, &request);
        copy.wait();
        // Both names come from the stem: two.qvr gives two.tvq and two.FIX.qvr. Preparing the same
        // file again overwrites its earlier answer.
        const fs::path answer = dir_ / (file.stem().string() + ".tvq");
        EXPECT_EQ(repair::SALVAR_TVZ(answer.string(), request, pristine_.string(), copy.session().QVR, {}),
                  repair::TvqWriteResult::Written);
        repair::RebuildRequest r;
        r.damagedPath = file.string();
        r.answerPath = answer.string();
        r.outPath = (dir_ / (file.stem().string() + ".FIX.qvr")).string();
        // The record and block states are those of the moment of the check. A later change to the
        // file is not reflected in them, which the test with block 7 relies on.
        r.damaged = check.session().QVR;
        r.blocks = check.blocks();
        return r;
    }
};

TEST_F(RebuildTest, UnansweredPartsAreKeptAsTheyStand) {
    const std::string good = readFile(pristine_);
    // Two damaged blocks, an answer with only one of them.
    const fs::path twoBlocks = damaged("two.qvr", [this](auto& b) { flip(b, block(2) + 3); flip(b, block(5) + 3); });
    const std::vector<std::uint32_t> onlyFive = {5};
    auto r = prepare(twoBlocks, &onlyFive);
    auto o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_PARTIAL);
    EXPECT_EQ(o.blocksReplaced, 1u);
    EXPECT_EQ(o.blocksLeft, 1u);
    std::string expected = good;
    // Repeating the same flip on the good bytes gives the damaged block exactly, while block 5
    // must have come back to its original content.
    flip(expected, block(2) + 3);  // block 2 as the damaged archive holds it: no zeros
    EXPECT_EQ(readFile(r.outPath), expected);

    // A bad trailer that the answer does not carry is copied as it stands: the length stays.
    const fs::path trailerAndBlock = damaged("tb.qvr", [this](auto& b) { flip(b, b.size() - 30); flip(b, block(1)); });
    r = prepare(trailerAndBlock, nullptr, false);
    o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_PARTIAL);
    // A partial result does not settle this flag: it is false here, where the trailer stays bad,
    // and true further down, where only a block is left damaged.
    EXPECT_FALSE(o.verified);
    expected = good;
    flip(expected, expected.size() - 30);
    EXPECT_EQ(readFile(r.outPath), expected);

    // The same for a bad file table (checked again while the blocks are being copied).
    const std::uint64_t inFileTable = static_cast<std::uint64_t>(record_.POS_FICHEROS) + 30;
    const fs::path fileTable = damaged("ft.qvr", [&](auto& b) { flip(b, inFileTable); flip(b, block(6)); });
    r = prepare(fileTable, nullptr, true, false);
    o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_PARTIAL);
    EXPECT_EQ(o.blocksReplaced, 1u);
    EXPECT_FALSE(o.verified);
    expected = good;
    flip(expected, inFileTable);
    EXPECT_EQ(readFile(r.outPath), expected);
}

TEST_F(RebuildTest, TheNewArchiveIsProvenFromItsOwnBytes) {
    const std::string good = readFile(pristine_);
    const fs::path file = damaged("late.qvr", [this](auto& b) { flip(b, block(4) + 9); });
    // As the check window does (every block's state known) and as a framing-only check does (none).
    for (const bool statesKnown : {true, false}) {
        SCOPED_TRACE(statesKnown);
        auto r = prepare(file);
        // The states are cleared after the answer was made, so the answer still carries block 4.
        // The rebuild then has to find the damaged block by itself; the vector keeps its length so
        // that it still matches the table.
        if (!statesKnown) r.blocks.assign(r.blocks.size(), BlockState::Unchecked);
        auto o = repair::SALVAR_NUEVO_QVR(r);
        EXPECT_EQ(o.result, repair::REBUILD_WHOLE);
        EXPECT_EQ(o.blocksReplaced, 1u);
        EXPECT_EQ(readFile(r.outPath), good);
    }
    // A block the check proved intact changes before the rebuild: the result is not reported whole,
    // and the block is kept as the file now holds it.
    auto r = prepare(file);
    // The case depends on the request holding a stale Intact for block 7, so this is settled
    // before the file is altered.
    ASSERT_EQ(r.blocks.at(7), BlockState::Intact);
    std::string now = readFile(file);
    flip(now, block(7) + 100);
    writeFile(file, now);
    auto o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_PARTIAL);
    EXPECT_EQ(o.blocksLeft, 1u);
    EXPECT_TRUE(o.verified);
    // Block 4 comes from the answer and is good again; block 7 keeps its new change, since the
    // answer has nothing for it.
    std::string expected = good;
    flip(expected, block(7) + 100);
    EXPECT_EQ(readFile(r.outPath), expected);
}

TEST_F(RebuildTest, NoSpaceAndSameFileLeaveNothingBehind) {
    const fs::path file = damaged("one.qvr", [this](auto& b) { flip(b, block(4)); });
    const std::string before = readFile(file);
    auto r = prepare(file);
    // 1000 bytes free against an archive of more than 458,000 makes the space check fail whatever
    // the real disk holds.
    FullDisk disk(1000);
    r.fileSystem = &disk;
    auto o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_ESSENTIAL);
    EXPECT_TRUE(o.noSpace);
    EXPECT_EQ(o.neededBytes, before.size());
    // The free space needed on the output's file system (where df says it is mounted), then that
    // it is full.
    int status = -1;
    // df prints a heading and then the mount point, so the last line is the one wanted. Its line
    // end is trimmed below before it is compared.
    std::string mount = runCommand("df --output=target " + q(dir_.path()) + " | tail -n 1", &status);
    ASSERT_EQ(status, 0);
    while (!mount.empty() && (mount.back() == '\n' || mount.back() == ' ')) mount.pop_back();
    EXPECT_EQ(o.spaceOn, mount);
    const auto texts = repair::rebuildTexts(o);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, std::string(common::DT(common::msg::YORCH_TEXTO1)) +
                                 common::INTTOSTRC(static_cast<std::int64_t>(before.size())) +
                                 std::string(common::DT(common::msg::YORCH_TEXTO2)) + "\"" + mount + "\"" +
                                 std::string(common::DT(common::msg::YORCH_TEXTO3)));
    EXPECT_EQ(texts[1].text, "El sistema de archivos \"" + mount + "\" está lleno: el archivo reparado no cabe en él y no se ha escrito.");
    r.fileSystem = nullptr;
    // A folder under the new archive's name is said to be one.
    fs::create_directories(dir_ / "folder.qvr");
    r.outPath = (dir_ / "folder.qvr").string();
    o = repair::SALVAR_NUEVO_QVR(r);
    EXPECT_EQ(o.result, repair::REBUILD_OUTPUT_NOT_FILE);
    EXPECT_EQ(repair::rebuildTexts(o).at(0).text, common::DT(repair::REBUILD_NOT_FILE));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.qvr"));
    // Writing over either input would destroy what the rebuild reads from, so both paths must be
    // refused as an output.
    for (const std::string& same : {r.damagedPath, r.answerPath}) {
        r.outPath = same;
        EXPECT_EQ(repair::SALVAR_NUEVO_QVR(r).result, repair::REBUILD_OUTPUT_IS_INPUT);
    }
    EXPECT_EQ(readFile(file), before);
    // By now four attempts have been refused, and none may have left a partial file in the
    // directory.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().extension(), ".part") << "left behind: " << entry.path();
    // Then written whole.
    r.outPath = (dir_ / "whole.qvr").string();
    // The last attempt goes through the job instead of the direct call, and its outcome may be
    // read once the wait is over.
    repair::RebuildJob job(r);
    job.wait();
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(job.outcome().result, repair::REBUILD_WHOLE);
    EXPECT_TRUE(job.outcome().verified);
    EXPECT_EQ(readFile(dir_ / "whole.qvr"), readFile(pristine_));
}

TEST(RebuildNames, ProposedNames) {
    EXPECT_EQ(repair::proposedRebuildName("/data/photos.qvr"), "/data/photos.FIX.qvr");
    // The mark goes before the last extension only, so the .0002 in the middle of the name is
    // kept.
    EXPECT_EQ(repair::proposedRebuildName("/data/set.0002.qvr"), "/data/set.0002.FIX.qvr");
    EXPECT_EQ(repair::withExtension("/tmp/photos.tvz", ".tvq"), "/tmp/photos.tvq");
    // A name without an extension gets one appended. The dot in my.dir belongs to the folder and
    // must not be taken for the start of an extension.
    EXPECT_EQ(repair::withExtension("/tmp/my.dir/photos", ".tvz"), "/tmp/my.dir/photos.tvz");
}

}  // namespace
}  // namespace quindrell::testing
