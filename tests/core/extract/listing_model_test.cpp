// The archive window's listing and selection over archives made by the creation engine and read by
// the reader: states and decorations of the rows, what the pass phrases unlock, the damage routes,
// the command-line switches, and what the extraction buttons hand over.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "core/common/catalogue.h"
#include "core/extract/listing_model.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::extract {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveSession;
using testing::ArchiveRequest;
using testing::TempDir;

// A shared fixture builds three archives once for the whole suite: one with normal, protected and
// invisible files, one with protected files only, and one cut into two volumes. Each fixture test
// reads one of them into its own session, refreshes the listing through ACTUALIZA with a scripted
// prompt, and compares rows, notes and enabled actions. The selection functions then work on that
// same session, so what one refresh unlocked or revealed is still there for the next call. The
// tests outside the fixture fill sessions by hand or call plain functions, and need no archive on
// disk.
constexpr char kPass1[] = "first phrase";
constexpr char kPass2[] = "second phrase";

// The pointer to member chooses the field, so one comparison covers a whole column, the order of
// the rows included.
std::vector<std::string> column(const Listing& l, std::string ListingRow::*field) {
    std::vector<std::string> out;
    for (const ListingRow& r : l.rows) out.push_back(r.*field);
    return out;
}

class ListingTest : public ::testing::Test {
protected:
    // The catalogue is loaded before English is chosen, because the expected states and notes are
    // English texts. The folder comes first, since the archives are made inside it.
    static void SetUpTestSuite() {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ENG);
        dir_ = new TempDir();
        ArchiveRequest r;
        // The sizes are picked to be recognised later: 3000 bytes must be shown as "3.000", and 5
        // + 3000 is the total of the files that need no phrase.
        r.normal = {{"a.txt", "alpha"}, {"docs/b.txt", std::string(3000, 'b')}};
        // One protected file lies in a folder, so the tests can see that the folder is hidden
        // along with the name until the phrase is right.
        r.protectedFiles = {{"secret/p.txt", "protected"}, {"q.txt", "q"}, {"r.txt", "rr"}};
        r.invisible = {{"hidden.txt", "nobody sees this"}};
        r.pass1 = kPass1;
        r.pass2 = kPass2;
        auto out = testing::makeArchive(dir_->path(), "mixed.qvr", r);
        ASSERT_EQ(out.size(), 1u);
        mixed_ = new fs::path(out[0]);

        ArchiveRequest all;
        all.protectedFiles = {{"x.txt", "x"}, {"y.txt", "y"}};
        all.pass1 = kPass1;
        out = testing::makeArchive(dir_->path(), "locked.qvr", all);
        ASSERT_EQ(out.size(), 1u);
        locked_ = new fs::path(out[0]);

        ArchiveRequest set;
        // Noise hardly compresses, so 300000 bytes against a limit of 200000 need two volumes and
        // the file is cut between them.
        set.normal = {{"big.bin", testing::noiseBytes(300000, 3)}};
        set.volumeLimit = 200000;
        auto vols = testing::makeArchive(dir_->path(), "set.qvr", set);
        ASSERT_EQ(vols.size(), 2u);
        volumes_ = new std::vector<fs::path>(vols);
    }
    // Deleting a null pointer does nothing, so this also holds when a failed ASSERT ended the
    // setup before every pointer was set.
    static void TearDownTestSuite() {
        delete mixed_;
        delete locked_;
        delete volumes_;
        delete dir_;
    }

    void open(const fs::path& p) {
        ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, p.string(), false), 0);
        s.TIPO_ARCHIVO = archive::ArchiveKind::Own;
    }
    // A refresh whose prompt answers the given phrases in turn and counts how often it was asked.
    Listing refresh(std::vector<std::string> answers = {}, CommandSwitch sw = CommandSwitch::None) {
        ListingHooks hooks;
        // The lambda is mutable because it uses up its own copy of the answers, one for each
        // prompt.
        hooks.askPass1 = [this, answers]() mutable {
            ++asked;
            // With no answers left the prompt returns an empty phrase, but the call has been
            // counted, so a refresh without arguments still shows whether it was asked.
            if (answers.empty()) return std::string();
            std::string a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        return ACTUALIZA(s, sw, hooks);
    }

    static TempDir* dir_;
    static fs::path* mixed_;
    static fs::path* locked_;
    static std::vector<fs::path>* volumes_;
    // GoogleTest makes a new fixture object for each test, so session and counter start fresh
    // there, but both carry over between the refreshes of one test.
    ArchiveSession s;
    int asked = 0;
};
TempDir* ListingTest::dir_ = nullptr;
fs::path* ListingTest::mixed_ = nullptr;
fs::path* ListingTest::locked_ = nullptr;
std::vector<fs::path>* ListingTest::volumes_ = nullptr;

TEST_F(ListingTest, WrongPhraseLeavesProtectedNamesLockedAndAsksAgain) {
    open(*mixed_);
    Listing l = refresh({"wrong"});
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(l.complete);
    // Normal files come first, then the protected ones. Locked rows keep their place and number,
    // and their path falls back to "/", so "secret" does not show.
    EXPECT_EQ(column(l, &ListingRow::name), (std::vector<std::string>{"a.txt", "b.txt", "*ENC*", "*ENC*", "*ENC*"}));
    EXPECT_EQ(column(l, &ListingRow::path), (std::vector<std::string>{"/", "/docs/", "/", "/", "/"}));
    EXPECT_EQ(column(l, &ListingRow::number), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(l.rows[1].size, "3.000");
    EXPECT_EQ(l.rows[0].part, "1");
    EXPECT_EQ(l.rows[0].state, "UNKNOWN");
    // The 5 is two normal and three protected files; the invisible one is not counted until it is
    // revealed.
    EXPECT_EQ(l.files, "5 N + 3 O");
    EXPECT_EQ(l.state, "Format QVR v1.0");
    EXPECT_EQ(l.volumes, "1 of 1");
    // Only the end of the caption is compared: the length of the path plus 2 for its quotation
    // marks.
    EXPECT_EQ(l.caption.substr(l.caption.size() - mixed_->string().size() - 2), "\"" + mixed_->string() + "\"");
    EXPECT_TRUE(l.actions.extractAll && l.actions.extractSelected && l.actions.invisible && l.actions.check);
    EXPECT_FALSE(l.actions.repair);
    EXPECT_FALSE(l.autoExtract);
    EXPECT_FALSE(s.QVR.CONTRASENA_OK);

    // Extract-all offers the visible files only.
    Selection sel = selectAll(s, protectedNamesLocked(s));
    EXPECT_EQ(sel.values, (archive::tfich{0, 1}));
    // The total covers the selected files only; the three locked ones are counted in
    // skippedProtected instead.
    EXPECT_EQ(sel.total, 5 + 3000);
    EXPECT_EQ(sel.skippedProtected, 3u);

    // A wrong phrase is asked for again at the next refresh; the right one unlocks the names and
    // is not asked for after that.
    l = refresh({kPass1});
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(s.QVR.CONTRASENA_OK);
    EXPECT_EQ(column(l, &ListingRow::name), (std::vector<std::string>{"a.txt", "b.txt", "p.txt", "q.txt", "r.txt"}));
    EXPECT_EQ(l.rows[2].path, "/secret/");
    EXPECT_FALSE(protectedNamesLocked(s));
    l = refresh();
    // This refresh had no phrase to give, so the names can only come from what the session kept,
    // and the count stays at 2.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(l.rows[2].name, "p.txt");
    EXPECT_EQ(selectAll(s, protectedNamesLocked(s)).values.size(), 5u);
}

TEST_F(ListingTest, RevealedInvisibleFilesAreMarkedAndKeptAcrossRefreshes) {
    open(*mixed_);
    refresh({kPass1});
    // The second phrase adds the hidden entry to the session, which is why the plain refresh below
    // lists six rows. Revealing again reports AlreadyRevealed.
    ASSERT_EQ(revealInvisibleFiles(s, kPass2).result, RevealResult::Revealed);
    Listing l = refresh();
    ASSERT_EQ(l.rows.size(), 6u);
    EXPECT_EQ(l.rows[5].name, "(*) hidden.txt");
    EXPECT_EQ(l.rows[5].state, "UNKNOWN");
    EXPECT_EQ(l.files, "6 N + 3 O");
    EXPECT_EQ(selectAll(s, false).values.size(), 6u);
    EXPECT_EQ(revealInvisibleFiles(s, kPass2).result, RevealResult::AlreadyRevealed);
}

TEST_F(ListingTest, CheckedStatesShowInTheRows) {
    open(*mixed_);
    refresh({kPass1});
    // The state needs both flags: an entry not yet checked is UNKNOWN, a checked one is CORRECT,
    // and a checked one with DANADO set is ERROR.
    for (auto& e : s.FICHEROS) e.COMPROBADO = true;
    s.FICHEROS[1].DANADO = true;
    Listing l = refresh();
    EXPECT_EQ(l.rows[0].state, "CORRECT");
    EXPECT_EQ(l.rows[1].state, "ERROR");
}

TEST_F(ListingTest, EveryEntryLockedDisablesExtraction) {
    open(*locked_);
    Listing l = refresh();
    // The prompt was asked once and got an empty phrase, which unlocks nothing.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(l.actions.extractAll);
    EXPECT_FALSE(l.actions.extractSelected);
    EXPECT_EQ(l.rows.size(), 2u);
    // "-X" cannot start an extraction then: the refresh does not click.
    l = refresh({}, CommandSwitch::X);
    EXPECT_FALSE(l.autoExtract);
    EXPECT_EQ(selectAll(s, true).values.size(), 0u);
}

TEST_F(ListingTest, DamageFlagsDecideWhatMayBeDone) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*damage)(archive::TQVR&);
        const char* notes;
        ListingActions actions;
    };
    ListingActions headOnly;
    headOnly.repair = headOnly.back = true;
    ListingActions blockTable = headOnly;
    ListingActions blocks;
    // Damaged blocks alone leave extraction and checking open beside repair, while damage to a
    // section or a table leaves only repair and back.
    blocks.extractAll = blocks.extractSelected = blocks.check = blocks.repair = blocks.back = true;
    const Case cases[] = {
        {"section 1", [](archive::TQVR& q) { q.MAL_SECCION1 = true; }, "ERROR: Corrupt file, try to repair it.", headOnly},
        {"section 2", [](archive::TQVR& q) { q.MAL_SECCION2 = true; }, "ERROR: Corrupt file, try to repair it.", headOnly},
        {"file table", [](archive::TQVR& q) { q.MAL_TABLA_FICHEROS = true; }, "ERROR: Corrupt file, try to repair it.",
         headOnly},
        {"block table", [](archive::TQVR& q) { q.MAL_TABLA_BLOQUES = true; }, "ERROR: Corrupt file, try to repair it.",
         blockTable},
        {"damaged blocks", [](archive::TQVR& q) { q.BLOQUES_DANADOS = true; },
         "ERROR: Probably corrupt file, try to repair it.", blocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same session is read again in each round. The flag of the round before must be gone
        // by then, because the last case expects other notes and actions than the first four.
        open(*mixed_);
        c.damage(s.QVR);
        // The right phrase and the X switch are both given, so empty rows and the missing click
        // come from the damage flag alone, even in the case where extractAll stays enabled.
        const Listing l = refresh({kPass1}, CommandSwitch::X);
        ASSERT_TRUE(l.notes.has_value());
        EXPECT_EQ(*l.notes, c.notes);
        EXPECT_TRUE(l.rows.empty());
        EXPECT_FALSE(l.complete);
        EXPECT_FALSE(l.autoExtract);
        const ListingActions& a = l.actions;
        const ListingActions& e = c.actions;
        // The flags are compared as one tuple, in the same order on both sides. A new flag has to
        // be added to both, or it goes unchecked.
        EXPECT_EQ(std::tie(a.repair, a.extractAll, a.back, a.invisible, a.check, a.recovery, a.share, a.extractSelected),
                  std::tie(e.repair, e.extractAll, e.back, e.invisible, e.check, e.recovery, e.share, e.extractSelected));
    }
}

TEST_F(ListingTest, ExtractionSwitchesListAndClick) {
    open(*mixed_);
    // X clicks without filling the rows, Z fills them and clicks, R does not click. The phrase is
    // given once and serves the later refreshes.
    Listing l = refresh({kPass1}, CommandSwitch::X);
    EXPECT_TRUE(l.rows.empty());
    EXPECT_TRUE(l.autoExtract);
    EXPECT_TRUE(l.complete);
    l = refresh({}, CommandSwitch::Z);
    EXPECT_EQ(l.rows.size(), 5u);
    EXPECT_TRUE(l.autoExtract);
    l = refresh({}, CommandSwitch::R);
    EXPECT_FALSE(l.autoExtract);
}

TEST_F(ListingTest, FileCutBetweenTwoVolumesIsOneRow) {
    ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, (*volumes_)[0].string(), false), 0);
    s.TIPO_ARCHIVO = archive::ArchiveKind::Own;
    // Volume 2 not read: the file is incomplete.
    Listing l = refresh();
    ASSERT_EQ(l.rows.size(), 1u);
    // The trailing arrow and "1-?" say that the file starts in volume 1 and goes on into one not
    // read yet.
    EXPECT_EQ(l.rows[0].name, "big.bin-->");
    EXPECT_EQ(l.rows[0].part, "1-?");
    EXPECT_EQ(l.rows[0].state, "INCOMPLETE");
    EXPECT_FALSE(l.actions.check);
    Selection sel = selectAll(s, false);
    EXPECT_EQ(sel.incomplete, 1u);
    // The total is the full size of the file although only its first volume has been read.
    EXPECT_EQ(sel.total, 300000);

    // The second volume is read into the same session, after the first, so it completes the
    // existing entry instead of adding a row.
    ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, (*volumes_)[1].string(), false), 0);
    l = refresh();
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].name, "big.bin");
    EXPECT_EQ(l.rows[0].part, "1-2");
    EXPECT_EQ(l.rows[0].state, "UNKNOWN");
    EXPECT_EQ(l.volumes, "2");
    EXPECT_EQ(selectAll(s, false).incomplete, 0u);
    // Rows of a set select set file list elements.
    EXPECT_EQ(selectRows(s, {0, 5}).values, (archive::tfich{0}));
}

TEST(ListingRows, SplitDecorations) {
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    ArchiveSession s;
    s.QVR.TIPO = 2;
    struct Case {
        bool partido;
        std::uint8_t split;
        std::uint32_t volume, last;
        const char* name;
        const char* part;
        const char* state;
    };
    // With split 200 the start is missing: in volume 2 it can only be in volume 1, hence "1-2",
    // but in volume 4 it may lie further back than 3, hence "¿3?-4". Split 250 lacks the end and
    // 220 lacks both sides. Once PARTIDO is false the arrows go, and the range runs from VOLUMEN
    // to ULTIMO_VOLUMEN, as in "2-4", or is a single number when split is 0.
    const Case cases[] = {
        {true, 200, 2, 0, "<-- f.bin", "1-2", "INCOMPLETE"},
        {true, 200, 4, 0, "<-- f.bin", "¿3?-4", "INCOMPLETE"},
        {true, 250, 3, 0, "f.bin-->", "3-?", "INCOMPLETE"},
        {true, 220, 5, 0, "--> f.bin-->", "¿4?-¿?", "INCOMPLETE"},
        {false, 250, 2, 4, "f.bin", "2-4", "UNKNOWN"},
        {false, 0, 3, 0, "f.bin", "3", "UNKNOWN"},
    };
    for (const Case& c : cases) {
        archive::Tfichero e;
        e.NOMBRE = "d/f.bin";
        e.PARTIDO = c.partido;
        e.TIPO_PARTIDO = c.split;
        e.VOLUMEN = c.volume;
        e.ULTIMO_VOLUMEN = c.last;
        const ListingRow r = rowOf(s, e, 7);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.part, c.part);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.path, "/d/");
    }
}

TEST(Selection, RowsAreHandedOverSortedWithTheirTotal) {
    ArchiveSession s;
    s.QVR.TIPO = 1;
    for (int i = 0; i < 10; ++i) {
        archive::Tfichero e;
        // Each size differs, so the total 107 + 102 + 109 = 318 also tells which rows were added
        // up.
        e.TAM = 100 + i;
        s.FICHEROS.push_back(e);
    }
    // No reader has filled this session, so the count is set by hand to match the ten entries.
    s.QVR.FICHEROS_AQUI = 10;
    handOver(s, selectRows(s, {7, 2, 9}));
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS, (archive::tfich{2, 7, 9}));
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_NUM, 3);
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_TAM, 107 + 102 + 109);
}

TEST(Selection, QuicksortOrdersAnyList) {
    archive::tfich empty;
    ordenar_lista_seleccionados(empty);
    EXPECT_TRUE(empty.empty());
    // The 2 appears twice and must come out twice: sorting does not remove duplicates.
    archive::tfich l{7, 2, 9, 2};
    ordenar_lista_seleccionados(l);
    EXPECT_EQ(l, (archive::tfich{2, 2, 7, 9}));
    std::mt19937 rng(5);
    for (int n : {1, 2, 3, 17, 1000, 5000}) {
        archive::tfich v(static_cast<std::size_t>(n));
        // Only 50 different values fill up to 5000 places, so long runs of equal elements are
        // tested too. The fixed seed repeats the same lists on each run.
        for (auto& x : v) x = rng() % 50;
        archive::tfich expected = v;
        std::sort(expected.begin(), expected.end());
        ordenar_lista_seleccionados(v);
        EXPECT_EQ(v, expected) << n;
    }
    // Input already in order is the classic worst case of a quicksort that takes its pivot from an
    // end: quadratic time and very deep recursion.
    archive::tfich sorted(100000);
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<std::uint32_t>(i);
    ordenar_lista_seleccionados(sorted);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(CommandLineFolder, BesideTheArchiveWithoutItsExtension) {
    EXPECT_EQ(commandLineFolder("/data/arch/photos.qvr"), std::optional<std::string>("/data/arch/photos/"));
    // Only the last extension goes, so the volume number stays in the folder name.
    EXPECT_EQ(commandLineFolder("/data/arch/set.0001.qvr"), std::optional<std::string>("/data/arch/set.0001/"));
    // A relative name is resolved against the current folder, so the result is a full path.
    const auto relative = commandLineFolder("x.qvr");
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(*relative, (fs::current_path() / "x").string() + "/");
    // No extension: the folder would be the archive itself.
    EXPECT_EQ(commandLineFolder("/data/arch/photos"), std::nullopt);
    // A name that is nothing but a leading dot and letters counts as having no extension.
    EXPECT_EQ(commandLineFolder("/data/arch/.qvr"), std::nullopt);
    EXPECT_EQ(commandLineFolder(""), std::nullopt);
    EXPECT_EQ(commandLineFolder("/data/arch/"), std::nullopt);
    EXPECT_EQ(commandLineDialogName("/d/photos/", CommandSwitch::X), "/d/photos/asdf.asdf");
    EXPECT_EQ(commandLineDialogName("/d/photos/", CommandSwitch::Z), "/d/photos/asdf.asd");
}

}  // namespace
}  // namespace quindrell::extract
