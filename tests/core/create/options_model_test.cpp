// The archive options model: totals, volume figures, pass-phrase strength, the Compress checks in
// order with their messages, the output name and the job it hands over.

#include <gtest/gtest.h>

#include "core/common/catalogue.h"
#include "core/create/options_model.h"
#include "core/create/progress_text.h"
#include "support/scripted_dialogs.h"

namespace quindrell::create {
namespace {

using platform::Answer;
using testing::ScriptedDialogs;

// Drives the options model against a made-up session and scripted dialog answers. A test fills the
// session's lists, sets the model's choices, lets CONT_ACTUALIZAR_DATOS work out the figures, then
// reads them back from the session, the model, the display texts or the job that compress returns.
// Session and model share their state: totals land in session fields and protecting everything
// rewrites the lists, so table cases that fill lists build a new Fixture. Dialog answers have to
// be queued before compress is called. The last test stands apart and checks how progress counters
// become texts and gauges.
std::string T(common::MessageId id) { return std::string(common::DT(id)); }

struct Fixture {
    archive::ArchiveSession session;
    // The model is bound to the session at construction and sees later changes to it, so session
    // has to stay declared first: members are initialised in declaration order.
    OptionsModel model{session};
    ScriptedDialogs dialogs;

    Fixture() {
        common::IDI_CARGAR();
        // Fixes the language, because some tests compare with Spanish literals such as "Archivo
        // Protegido" and not with catalogue lookups.
        common::IDI_CAMBIA(common::LANG_ESP);
    }
    // Fills the normal list with n invented paths. The byte total is a free argument, not a sum
    // over files, which lets a case pair two files with 0 bytes.
    void normal(std::int32_t n, std::int64_t bytes, std::string base = "/data/") {
        session.COMP_PATH = base;
        session.COMP_LISTA_FICHEROS.clear();
        for (std::int32_t i = 0; i < n; ++i) session.COMP_LISTA_FICHEROS.push_back(base + "n" + std::to_string(i));
        // The count is a field of its own beside the list and has to be set with it; a later test
        // lowers it on purpose to see which of the two decides.
        session.COMP_LISTA_NUMERO = n;
        session.COMP_TAM_TOTAL = bytes;
    }
    // The letter in the file names (n, p or i) shows which list a packed file came from, which the
    // tests on moved and hidden lists depend on.
    void protectedList(std::int32_t n, std::int64_t bytes, std::string base = "/prot/") {
        session.COMPO_PATH = base;
        session.COMPO_LISTA_FICHEROS.clear();
        for (std::int32_t i = 0; i < n; ++i) session.COMPO_LISTA_FICHEROS.push_back(base + "p" + std::to_string(i));
        session.COMPO_LISTA_NUMERO = n;
        session.COMPO_TAM_TOTAL = bytes;
    }
    void invisibleList(std::int32_t n, std::int64_t bytes, std::string base = "/inv/") {
        session.COMPI_PATH = base;
        session.COMPI_LISTA_FICHEROS.clear();
        for (std::int32_t i = 0; i < n; ++i) session.COMPI_LISTA_FICHEROS.push_back(base + "i" + std::to_string(i));
        session.COMPI_LISTA_NUMERO = n;
        session.COMPI_TAM_TOTAL = bytes;
    }
};

// The expected figures fit a product: twice the byte length, held at 50, times 1 plus a share per
// byte of 0.05 for a small letter, 0.1 for a capital, 0.15 for a digit and 0.2 for the rest.
// "aB1!" gives 8 x 1.5 = 12, and 28 digits give 50 x (1 + 28 x 0.15) = 260.
TEST(OptionsModel, StrengthOfThePassPhrase) {
    struct Case { std::string text; std::uint32_t strength; };
    const Case cases[] = {
        {"", 0},
        {"abc", 7},                       // round(6 x 1.15)
        {"abcd", 10},                     // round(8 x 1.2)
        {"abcde", 12},                    // 12.5: halves go to the even neighbour
        {std::string(28, '7'), 260},      // 50 x 5.2
        {std::string(32, '!'), 370},      // not cut to 8 bits
        {"aB1!", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(CONT_FIABILIDAD(c.text), c.strength) << c.text;
    std::string fourByte;
    for (int i = 0; i < 32; ++i) fourByte += "\xF0\x9F\x98\x80";  // 128 bytes, all "other"
    // Length is counted in bytes, not characters: 32 characters of 4 bytes give 1 + 128 x 0.2 =
    // 26.6 as the second factor.
    EXPECT_EQ(CONT_FIABILIDAD(fourByte), 1330u);                 // 50 x 26.6
}

// With protectAll the normal files themselves become the protected ones, so the separate protected
// list drops out of the totals: 3 files, 3 hidden, 100 bytes. Without it both lists count: 3 + 2
// files, 2 hidden, 120 bytes. Invisible files add to the file count and to the hidden count alike.
TEST(OptionsModel, TotalsFollowTheChoices) {
    struct Case {
        bool protect, protectAll, invisible;
        std::int32_t files, hidden;
        std::int64_t bytes;
    };
    // normal 3 files / 100 bytes, protected 2 / 20, invisible 4 / 7
    const Case cases[] = {
        {false, true, false, 3, 0, 100},
        {true, true, false, 3, 3, 100},
        {true, false, false, 5, 2, 120},
        {false, true, true, 7, 4, 107},
        {true, false, true, 9, 6, 127},
        {true, true, true, 7, 7, 107},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.normal(3, 100);
        f.protectedList(2, 20);
        f.invisibleList(4, 7);
        // protectAll is true in the first row while protect is false, and nothing is hidden: the
        // flag has no effect until protect is on.
        f.model.choices.protect = c.protect;
        f.model.choices.protectAll = c.protectAll;
        f.model.choices.invisible = c.invisible;
        f.model.CONT_ACTUALIZAR_DATOS();
        SCOPED_TRACE(::testing::Message() << c.protect << c.protectAll << c.invisible);
        EXPECT_EQ(f.session.COMPT_LISTA_NUMERO, c.files);
        EXPECT_EQ(f.model.COMP_NUM_OCULTAR, c.hidden);
        EXPECT_EQ(f.session.COMPT_TAM_TOTAL, c.bytes);
        EXPECT_TRUE(f.model.compressEnabled());
        const OptionsDisplay d = f.model.display();
        EXPECT_EQ(d.Label4, std::to_string(c.files));
        EXPECT_EQ(d.Label6, std::to_string(c.bytes));
        EXPECT_EQ(d.StaticText4, c.protect ? "Archivo Protegido" : "Archivo sin Proteger");
    }
    // No list is filled and no choice is changed, so this also pins the defaults: splitting by
    // count, into 2 parts.
    Fixture empty;
    empty.model.CONT_ACTUALIZAR_DATOS();
    EXPECT_FALSE(empty.model.compressEnabled());
    EXPECT_EQ(empty.model.COMP_PARTES, 2);  // by count: 0 bytes in 2 parts
    EXPECT_EQ(empty.model.COMP_MB_PARTE, 0);
}

TEST(OptionsModel, EveryVolumeSizeOfTheList) {
    const std::pair<std::string_view, std::int64_t> expected[] = {
        {"500Kb (524.288 Bytes)", 524288}, {"1Mb (1.024.000 Bytes)", 1048576},
        {"1 FD (1.457.664 Bytes)", 1457664}, {"2Mb", 2097152}, {"5Mb", 5242880},
        {"10Mb", 10485760}, {"25Mb", 26214400}, {"50Mb", 52428800}, {"100Mb", 104857600},
        {"250Mb", 262144000}, {"1 CD (700Mb)", 734003200}, {"2 CD (1400Mb)", 1468006400},
        {"1 Gb", 1073741824}, {"2 Gb", 2147483648},
    };
    ASSERT_EQ(volumeSizes().size(), std::size(expected));
    Fixture f;
    // Large enough that even the biggest size needs several volumes: 10,000,000,000 /
    // 2,147,483,648 is 4 whole volumes, plus 1 makes 5.
    f.normal(1, 10'000'000'000);
    f.model.choices.multiVolume = true;
    // Splitting by count is the default, and sizeIndex is only looked at once that is off.
    f.model.choices.splitByCount = false;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(volumeSizes()[i].label, expected[i].first);
        EXPECT_EQ(volumeSizes()[i].bytes, expected[i].second);
        // Every size offered stays addressable by a volume's 32-bit offsets with its tables.
        EXPECT_LE(volumeSizes()[i].bytes + (1 << 20), std::int64_t{0xFFFFFFFF});
        f.model.choices.sizeIndex = static_cast<std::int32_t>(i);
        f.model.CONT_ACTUALIZAR_DATOS();
        EXPECT_EQ(f.model.COMP_MB_PARTE, expected[i].second);
        EXPECT_EQ(f.model.COMP_PARTES, 10'000'000'000 / expected[i].second + 1);
    }
    // An index outside the list leaves the size as it was.
    f.model.choices.sizeIndex = 14;
    f.model.CONT_ACTUALIZAR_DATOS();
    // The valid indexes are 0 to 13, so 14 is the first one past the end; the value kept is that
    // of index 13, set by the last turn of the loop.
    EXPECT_EQ(f.model.COMP_MB_PARTE, 2147483648);

    // An exact multiple adds one volume.
    f.normal(1, 5'242'880);
    f.model.choices.sizeIndex = 4;
    f.model.CONT_ACTUALIZAR_DATOS();
    // The part count is total / size + 1 with no special case for a remainder of 0: 5,242,880 /
    // 5,242,880 + 1 = 2.
    EXPECT_EQ(f.model.COMP_PARTES, 2);
    EXPECT_EQ(f.model.display().StaticText1, "2 Partes");
    EXPECT_EQ(f.model.display().StaticText2, "5.242.880 Bytes / Parte");
}

// The limit is total / count rounded down, but at least 1 and at most 2,147,483,648. When the
// upper bound cuts in, the parts are counted again from the limit: 10 GiB in 2 would be 5 GiB
// each, so the limit becomes 2 GiB and the parts 10 / 2 + 1 = 6. Exactly 4 GiB in 2 meets the
// bound without passing it and keeps its 2 parts.
TEST(OptionsModel, SplittingByCount) {
    struct Case { std::int64_t total; std::int32_t count, parts; std::int64_t limit; };
    const Case cases[] = {
        {1000, 3, 3, 333},
        {1000, 2, 2, 500},
        {1, 2, 2, 1},                        // never a limit of 0 for a job with bytes
        {10'737'418'240, 2, 6, 2147483648},  // 10 GiB in 2 parts would pass the largest volume
        {4'294'967'296, 2, 2, 2147483648},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.normal(1, c.total);
        f.model.choices.multiVolume = true;
        f.model.choices.partCount = c.count;
        f.model.CONT_ACTUALIZAR_DATOS();
        EXPECT_EQ(f.model.COMP_PARTES, c.parts) << c.total;
        EXPECT_EQ(f.model.COMP_MB_PARTE, c.limit) << c.total;
    }
}

// Each failing check of the Compress sequence, in order, with its message.
TEST(OptionsModel, CompressChecksInOrder) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setUp;
        common::MessageId message;
        CompressStop stop;
        // Which pass-phrase field the caller should mark. Only the pass-phrase stops set one, and
        // a stop over phrase 1 leaves the mark of phrase 2 off.
        bool markPass1, markPass2;
    };
    const Case cases[] = {
        {"nothing", [](Fixture&) {}, common::msg::COMPR2_TEXTO13, CompressStop::NothingToPack, false, false},
        {"empty files only", [](Fixture& f) { f.normal(2, 0); }, common::msg::COMPR2_TEXTO13,
         CompressStop::NothingToPack, false, false},
        {"protected list while unprotected", [](Fixture& f) { f.protectedList(1, 10); }, common::msg::COMPR2_TEXTO13,
         CompressStop::NothingToPack, false, false},
        {"invisible in volumes before the question",
         [](Fixture& f) {
             f.invisibleList(1, 10);
             f.model.choices.invisible = true;
             // These files are also the only ones there are, which alone would bring up the yes/no
             // question of COMPR2_TEXTO8. Expecting the volume message instead proves that check
             // runs first.
             f.model.choices.multiVolume = true;
         },
         common::msg::COMPR2_TEXTO7, CompressStop::InvisibleInVolumes, false, false},
        {"pass phrases differ",
         [](Fixture& f) {
             f.normal(1, 10);
             f.model.choices.protect = true;
             f.model.choices.pass1 = "abcdefgh";
             f.model.choices.pass1Repeat = "abcdefgx";
         },
         common::msg::COMPR2_TEXTO9, CompressStop::PassMismatch, true, false},
        {"empty pass phrases are equal but weak",
         [](Fixture& f) {
             f.normal(1, 10);
             f.model.choices.protect = true;
         },
         common::msg::COMPR2_TEXTO10, CompressStop::PassWeak, true, false},
        {"three letters are weak",
         [](Fixture& f) {
             f.normal(1, 10);
             f.model.choices.protect = true;
             f.model.choices.pass1 = f.model.choices.pass1Repeat = "abc";
         },
         common::msg::COMPR2_TEXTO10, CompressStop::PassWeak, true, false},
        {"pass phrase 2 differs",
         [](Fixture& f) {
             f.normal(1, 10);
             f.model.choices.protect = true;
             // "abcd" scores 10 and gets past the weakness check, while "abc" with 7 does not.
             // Phrase 1 has to pass here, or the check on phrase 2 would not be reached.
             f.model.choices.pass1 = f.model.choices.pass1Repeat = "abcd";
             f.model.choices.invisible = true;
             // pass2Repeat is left empty, which is what makes the two differ.
             f.model.choices.pass2 = "zzzzzz";
         },
         common::msg::COMPR2_TEXTO11, CompressStop::Pass2Mismatch, false, true},
        {"pass phrase 2 weak",
         [](Fixture& f) {
             f.normal(1, 10);
             // protect stays off, so the empty phrase 1 is not checked and the stop comes from
             // phrase 2.
             f.model.choices.invisible = true;
             f.model.choices.pass2 = f.model.choices.pass2Repeat = "ab";
         },
         common::msg::COMPR2_TEXTO12, CompressStop::Pass2Weak, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setUp(f);
        f.model.CONT_ACTUALIZAR_DATOS();
        // Queued before the call, since compress asks while it runs.
        f.dialogs.expectMessage(Answer::Ok, T(c.message));
        const CompressOutcome out = f.model.compress(f.dialogs, "caption");
        EXPECT_EQ(out.stop, c.stop);
        EXPECT_FALSE(out.job);
        EXPECT_EQ(out.markPass1, c.markPass1);
        EXPECT_EQ(out.markPass2, c.markPass2);
        // One message exactly: the sequence ends at the first failing check. It is an ASSERT
        // because the next lines index the entry.
        ASSERT_EQ(f.dialogs.asked().size(), 1u);
        EXPECT_EQ(f.dialogs.asked()[0].kind, platform::BoxKind::Warning);
        EXPECT_EQ(f.dialogs.asked()[0].buttons, platform::Buttons::Ok);
        EXPECT_EQ(f.dialogs.asked()[0].text, T(c.message));
        EXPECT_TRUE(f.dialogs.fileRequests().empty());  // no name asked after a failed check
    }
}

TEST(OptionsModel, OnlyInvisibleFilesAskFirst) {
    for (Answer answer : {Answer::No, Answer::Yes}) {
        Fixture f;
        f.invisibleList(1, 10);
        f.model.choices.invisible = true;
        f.model.choices.pass2 = f.model.choices.pass2Repeat = "secret99";
        f.dialogs.expectMessage(answer, T(common::msg::COMPR2_TEXTO8));
        // A save dialog is scripted only for Yes; after No the job is dropped before a name is
        // asked for.
        if (answer == Answer::Yes) f.dialogs.expectFile(std::string("/out/hidden"));
        // CONT_ACTUALIZAR_DATOS is not called first, so compress has to manage without the caller
        // refreshing the totals.
        const CompressOutcome out = f.model.compress(f.dialogs, "c");
        EXPECT_EQ(f.dialogs.asked().at(0).kind, platform::BoxKind::Confirmation);
        if (answer == Answer::No) {
            EXPECT_EQ(out.stop, CompressStop::OnlyInvisibleDeclined);
            continue;
        }
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.job->invisible.files.at(0).name, "i0");
        EXPECT_EQ(out.job->pass2, "secret99");
        EXPECT_TRUE(f.dialogs.allAnswered());
    }
}

// Only the last path component counts when looking for an extension: the dot in "/a.d/out" belongs
// to the folder, so ".zip" is still added. An extension already there is kept, even if it is
// another one or differs in case.
TEST(OptionsModel, OutputNameGetsItsExtensionWhenItHasNone) {
    EXPECT_EQ(withDefaultExtension("/a/out", ".qvr"), "/a/out.qvr");
    EXPECT_EQ(withDefaultExtension("/a/out.bin", ".qvr"), "/a/out.bin");
    EXPECT_EQ(withDefaultExtension("/a.d/out", ".zip"), "/a.d/out.zip");
    EXPECT_EQ(withDefaultExtension("/a/out.QVR", ".qvr"), "/a/out.QVR");

    Fixture f;
    f.normal(1, 10);
    f.dialogs.expectFile(std::string("/tmp/archive"));
    const CompressOutcome out = f.model.compress(f.dialogs, "c", "title");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(out.job->outputName, "/tmp/archive.qvr");
    EXPECT_EQ(out.job->kind, OutputKind::Single);
    EXPECT_EQ(f.dialogs.fileRequests().at(0).filter, "*.qvr (*.qvr)");
    // A cancelled save dialog starts nothing.
    f.dialogs.expectFile(std::nullopt);
    EXPECT_EQ(f.model.compress(f.dialogs, "c").stop, CompressStop::NoOutputChosen);
}

TEST(OptionsModel, ProtectAllMovesTheNormalList) {
    Fixture f;
    f.normal(2, 30, "/photos/");
    f.session.COMP_HIDDEN = 3;  // left out of the picked folders by the search
    // protectAll is on by default, so switching protect on is enough to move the normal list.
    f.model.choices.protect = true;
    f.model.choices.pass1 = f.model.choices.pass1Repeat = "Secret12";
    f.model.CONT_ACTUALIZAR_DATOS();
    f.dialogs.expectFile(std::string("/o/x.qvr"));
    const CompressOutcome out = f.model.compress(f.dialogs, "c");
    ASSERT_TRUE(out.job);
    EXPECT_TRUE(f.session.COMP_LISTA_FICHEROS.empty());
    EXPECT_EQ(f.session.COMP_LISTA_NUMERO, 0);
    EXPECT_EQ(f.session.COMPO_LISTA_FICHEROS, (std::vector<std::string>{"/photos/n0", "/photos/n1"}));
    EXPECT_EQ(f.session.COMPO_LISTA_NUMERO, 2);
    // The base folder moves along with the paths; without it the entry names could not be cut down
    // to "n0" and "n1".
    EXPECT_EQ(f.session.COMPO_PATH, "/photos/");
    EXPECT_EQ(f.session.COMP_TAM_TOTAL, 30);  // totals stay
    EXPECT_TRUE(out.job->normal.files.empty());
    ASSERT_EQ(out.job->protectedFiles.files.size(), 2u);
    EXPECT_EQ(out.job->protectedFiles.files[1].name, "n1");
    EXPECT_EQ(out.job->protectedFiles.hidden, 3) << "the job says how many names it never saw";
    EXPECT_EQ(f.session.COMPO_HIDDEN, 3);
    EXPECT_EQ(out.job->pass1, "Secret12");
    EXPECT_TRUE(out.job->pass2.empty());
}

// Lists whose option is off are never packed, and neither are the pass phrases no check has seen.
TEST(OptionsModel, ListsOfOptionsSwitchedOffAreNotPacked) {
    Fixture f;
    f.normal(1, 10);
    f.protectedList(1, 10);
    f.invisibleList(1, 10);
    // The repeats are left empty. With protect and invisible off that is no mismatch, and the
    // phrases must not reach the job.
    f.model.choices.pass1 = "never checked";
    f.model.choices.pass2 = "never checked";
    f.dialogs.expectFile(std::string("/o/a.qvr"));
    CompressOutcome out = f.model.compress(f.dialogs, "c");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(out.job->normal.files.size(), 1u);
    EXPECT_TRUE(out.job->protectedFiles.files.empty());
    EXPECT_TRUE(out.job->invisible.files.empty());
    EXPECT_TRUE(out.job->pass1.empty());
    EXPECT_TRUE(out.job->pass2.empty());

    // "Proteger TODOS": the earlier protected list is not packed, the normal files are.
    f.model.choices.protect = true;
    f.model.choices.pass1 = f.model.choices.pass1Repeat = "abcdefgh";
    f.dialogs.expectFile(std::string("/o/b.qvr"));
    out = f.model.compress(f.dialogs, "c");
    ASSERT_TRUE(out.job);
    ASSERT_EQ(out.job->protectedFiles.files.size(), 1u);
    // The move replaces the protected list and does not append to it: "/prot/p0" is gone and
    // "/data/n0" is its single entry.
    EXPECT_EQ(out.job->protectedFiles.files[0].path, "/data/n0");

    // A list whose count was reset by a cancelled selection is not packed either.
    Fixture g;
    g.normal(2, 10);
    // Two paths but a count of 1: packing follows the count, so one file goes into the job.
    g.session.COMP_LISTA_NUMERO = 1;
    g.dialogs.expectFile(std::string("/o/c.qvr"));
    out = g.model.compress(g.dialogs, "c");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(out.job->normal.files.size(), 1u);
}

// If the paths lie under the base, the base is cut off. Otherwise the deepest folder the paths
// have in common is cut off instead: for "/a/b/x" and "/a/c/y" that is "/a/", giving "b/x" and
// "c/y". Folders are compared as whole components, so "/a/bc/x" is not under "/a/b/".
TEST(OptionsModel, NamesAreRelativeToTheFolderTheFilesCameFrom) {
    struct Case {
        std::string base;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"/a/", {"/a/x", "/a/sub/y"}, {"x", "sub/y"}},
        {"/a/b/", {"/a/b/x", "/a/c/y"}, {"b/x", "c/y"}},    // a second folder: the common one
        {"/a/b/", {"/a/bc/x"}, {"x"}},                      // "/a/b" is not a folder of it
        {"/x/", {"/y/z"}, {"z"}},
        {"/", {"/etc/a", "/usr/b"}, {"etc/a", "usr/b"}},
        {"", {"/m/n/o", "/m/p"}, {"n/o", "p"}},
    };
    for (const Case& c : cases) {
        const FileList list = relativeNames(c.base, c.paths);
        std::vector<std::string> names;
        for (const auto& f : list.files) {
            names.push_back(f.name);
            // Names have to stay relative and free of "..", so that they remain below the folder
            // they are unpacked into.
            EXPECT_NE(f.name.front(), '/');
            EXPECT_EQ(f.name.find(".."), std::string::npos);
        }
        EXPECT_EQ(names, c.names) << c.base;
    }
}

TEST(OptionsModel, AFreshStartEmptiesEverything) {
    Fixture f;
    f.normal(2, 10);
    f.protectedList(1, 1);
    f.model.choices.protect = true;
    f.model.choices.pass1 = "x";
    f.model.choices.multiVolume = true;
    f.model.choices.sizeIndex = 2;
    f.model.CONT_ACTUALIZAR_DATOS();
    // Resets the choices and the session lists together, totals included, so no further
    // CONT_ACTUALIZAR_DATOS is needed before compressEnabled turns false.
    f.model.startAfresh();
    EXPECT_FALSE(f.model.choices.protect);
    EXPECT_TRUE(f.model.choices.protectAll);
    EXPECT_TRUE(f.model.choices.pass1.empty());
    EXPECT_FALSE(f.model.choices.multiVolume);
    EXPECT_EQ(f.model.choices.sizeIndex, kDefaultVolumeSizeIndex);
    EXPECT_EQ(f.model.choices.partCount, 2);
    EXPECT_TRUE(f.session.COMP_LISTA_FICHEROS.empty());
    EXPECT_EQ(f.session.COMPO_LISTA_NUMERO, 0);
    EXPECT_EQ(f.session.COMPT_TAM_TOTAL, 0);
    EXPECT_FALSE(f.model.compressEnabled());

    f.protectedList(2, 5);
    // Has to clear the base folder as well as the paths, so the next selection does not inherit a
    // stale one.
    f.model.emptyProtectedList();
    EXPECT_TRUE(f.session.COMPO_LISTA_FICHEROS.empty());
    EXPECT_TRUE(f.session.COMPO_PATH.empty());
}

}  // namespace
}  // namespace quindrell::create

namespace quindrell::create {
namespace {

// Byte figures are differences with dots between thousands: 200,000 - 50,000 gives "150.000".
// Gauges are whole percentages: 50,000 of 200,000 and 250 of 1,000 both give 25.
TEST(ProgressText, Figures) {
    JobProgress p;
    p.currentFileSize = 200'000;
    p.currentFilePosition = 50'000;
    p.bytesRead = 1000;
    p.bytesStored = 250;
    p.filesRemaining = 3;
    p.bytesRemaining = 1'234'567;
    p.blocksTotal = 10;
    p.blocksDone = 4;
    ProgressFigures f = progressFigures(p);
    EXPECT_EQ(f.fileLeft, "150.000");
    EXPECT_EQ(f.fileGauge, 25);
    EXPECT_EQ(f.ratioGauge, 25);
    EXPECT_EQ(f.bytesRemaining, "1.234.567");
    EXPECT_EQ(f.blocksRemaining, "6");
    p.currentFileSize = 0;
    p.currentFilePosition = 0;
    p.bytesRead = 0;
    f = progressFigures(p);
    EXPECT_EQ(f.fileLeft, "0");
    // With a size of 0 there is no percentage to work out, so the gauge reports -1, which keeps it
    // distinct from a real 0 %.
    EXPECT_EQ(f.fileGauge, -1);
    EXPECT_EQ(f.ratioGauge, -1);
}

}  // namespace
}  // namespace quindrell::create
