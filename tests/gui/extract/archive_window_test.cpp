// The archive window, the pass-phrase prompt, the hand-over to extraction, the progress window and
// the check window, driven as a user would through the program's windows, with scripted dialogs.

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <atomic>

#include "extract_fixture.h"
#include "gui/platform/display.h"
#include "support/qkd2_writer.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

// The sizes matter to the tests below. They add up to 11 + 150000 + 5000 = 155011 bytes, and
// docs/b.bin is longer than two blocks of 65535 bytes, so one of its blocks can be damaged while
// others stay whole.
const std::vector<SourceFile> kNormal = {{"a.txt", "alpha alpha"},
                                         {"docs/b.bin", noiseBytes(150000, 11)},
                                         {"c.txt", std::string(5000, 'c')}};
// These follow the three normal files in the list, so secret/p.txt is row 3 and q.txt is row 4.
// The one-byte q.txt makes the size sums easy to tell apart.
const std::vector<SourceFile> kProtected = {{"secret/p.txt", "protected text"}, {"q.txt", "q"}};
const std::vector<SourceFile> kInvisible = {{"hidden.txt", "nobody sees this"}};

class ArchiveWindow : public ExtractFixture {
protected:
    // Builds one archive that holds all three kinds of file under two pass phrases. The count is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value; when
    // nothing was made the caller gets an empty path.
    fs::path mixedArchive() {
        ArchiveRequest r;
        r.normal = kNormal;
        r.protectedFiles = kProtected;
        r.invisible = kInvisible;
        r.pass1 = kPass1;
        r.pass2 = kPass2;
        auto out = makeArchive(dir.path(), "mixed.qvr", r);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? fs::path() : out[0];
    }
    std::string text(common::MessageId id) { return std::string(common::DT(id)); }
};

// Follows one window through its locked, revealed and unlocked states. The steps build on each
// other: a wrong phrase 1 stays in force until kPass1 is given near the end, and the invisible
// file, once revealed, stays in the list through the later refreshes.
TEST_F(ArchiveWindow, ListsStatesBeforeAndAfterThePassPhrases) {
    const fs::path archive = mixedArchive();
    // Opening the archive asks for phrase 1, so the answer has to be scripted first. A wrong
    // phrase does not stop the archive from opening; it only leaves the protected names locked.
    answerPrompt("not the phrase");
    openArchive(archive);
    gui::Tdescomprimirf& w = archiveWindow();
    // Three normal rows and two locked ones. The invisible file adds no row and gives no hint of
    // itself here.
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "*ENC*", "*ENC*"}));
    // A locked row shows "/" as its folder, so the real one is not given away; after kPass1 row 3
    // reads "/secret/".
    EXPECT_EQ(listColumn(1), (std::vector<std::string>{"/", "/docs/", "/", "/", "/"}));
    EXPECT_EQ(listColumn(5), std::vector<std::string>(5, "UNKNOWN"));
    EXPECT_EQ(w.Label3->text().toStdString(), "Format QVR v1.0");
    EXPECT_EQ(w.Label8->text().toStdString(), "5 N + 2 O");
    EXPECT_EQ(w.Label10->text().toStdString(), "1 of 1");
    EXPECT_TRUE(w.windowTitle().endsWith(QString::fromStdString("\"" + archive.string() + "\"")));
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_TRUE(w.Button4->isEnabled());
    EXPECT_TRUE(w.Button5->isEnabled());
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_FALSE(main().isVisible());

    // Invisible files: a wrong phrase 2 finds nothing; the right one reveals them.
    answerPrompt("bad");
    // The message is scripted before the click because Button4Click asks for the phrase and
    // reports the outcome before it returns.
    dialogs.expectMessage(Answer::Ok, text(common::msg::DESC_TEXTO15));
    w.Button4Click();
    answerPrompt(kPass2);
    dialogs.expectMessage(Answer::Ok, "Found 1 invisible files.");
    answerPrompt("still not the phrase");  // the refresh asks pass phrase 1 again
    // Taken before the click, so the prompt's position is measured against where the archive
    // window stood when the prompt came up.
    const QRect archiveFrame = w.geometry();
    w.Button4Click();
    // The prompt said which phrase it asked for, in its caption and in its label, was wide enough
    // for its whole caption in a title bar's bold face, and stood on the archive window.
    ASSERT_GE(promptsShown().size(), 4u);
    // The last click showed two prompts, phrase 2 and then phrase 1 for the refresh, so the one
    // wanted is last but one. With four prompts shown that is index 2, after "not the phrase" and
    // "bad".
    const auto& second = promptsShown()[promptsShown().size() - 2];
    const QString which = q(common::DT(gui::dialog_msg::kSecondPassPhrase));
    EXPECT_TRUE(second.caption.endsWith(which)) << second.caption.toStdString();
    EXPECT_TRUE(second.label.endsWith(which)) << second.label.toStdString();
    QFont bold = prompt().font();
    bold.setBold(true);
    EXPECT_GE(second.geometry.width(), QFontMetrics(bold).horizontalAdvance(second.caption) + 100);
    // The Manhattan length adds the horizontal and vertical distances, so the two centres may
    // differ by 40 pixels in total, for example 25 across and 15 down.
    EXPECT_LE((second.geometry.center() - archiveFrame.center()).manhattanLength(), 40);
    EXPECT_TRUE(promptsShown().back().label.endsWith(q(common::DT(gui::dialog_msg::kFirstPassPhrase))));
    // The revealed file is added after the other rows and marked with "(*)". Phrase 2 has no
    // effect on the protected rows, which still read *ENC*.
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "*ENC*", "*ENC*", "(*) hidden.txt"}));
    // Revealing again does not ask.
    dialogs.expectMessage(Answer::Ok, text(common::msg::DESC_TEXTO12));
    w.Button4Click();

    // The right phrase 1 unlocks the names and is not asked for again.
    answerPrompt(kPass1);
    w.ACTUALIZA();
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "p.txt", "q.txt", "(*) hidden.txt"}));
    EXPECT_EQ(listColumn(1)[3], "/secret/");
    // No answer is scripted for this second refresh: it has to manage with the phrase accepted by
    // the first.
    w.ACTUALIZA();
    EXPECT_EQ(listColumn(2)[4], "q.txt");

    // Escape closes the window and brings the main window back.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the list and not to the window, since the list is where a user's focus would
    // be. sendEvent returns after delivery, so the result can be checked at once.
    QCoreApplication::sendEvent(w.ListView1, &escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(main().isVisible());
}

// Extracting everything while protected entries are locked first asks the user. No leaves
// everything as it was; Yes goes on to the folder chooser and takes the readable files only.
TEST_F(ArchiveWindow, WrongPassPhraseExtractsOnlyTheVisibleFiles) {
    const fs::path archive = mixedArchive();
    // No phrase is supplied at all here, which leaves the protected entries as locked as a wrong
    // one does.
    answerPrompt(std::nullopt);
    openArchive(archive);
    // No to the question: nothing happens.
    dialogs.expectMessage(Answer::No, text(common::msg::DESC_TEXTO10));
    archiveWindow().Button2Click();
    EXPECT_FALSE(progress().isVisible());

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    dialogs.expectMessage(Answer::Yes, text(common::msg::DESC_TEXTO10));
    dialogs.expectFolder(out.string());
    archiveWindow().Button2Click();
    // A folder chooser with a title, starting at the archive's folder.
    ASSERT_EQ(dialogs.folderRequests().size(), 1u);
    EXPECT_EQ(dialogs.folderRequests()[0].folder, dir.path().string() + "/");
    EXPECT_EQ(dialogs.folderRequests()[0].title, std::string(common::DT(gui::dialog_msg::kExtractFolderTitle)));
    // The numbers are positions in the archive's file list. The locked entries 3 and 4 are left
    // out, and the size below counts only the three that remain, 155011 bytes.
    EXPECT_EQ(session().FICHEROS_SELECCIONADOS, (archive::tfich{0, 1, 2}));
    EXPECT_EQ(session().FICHEROS_SELECCIONADOS_TAM, 11 + 150000 + 5000);
    EXPECT_TRUE(progress().isVisible());
    EXPECT_FALSE(archiveWindow().isVisible());
    // The extraction goes on after the click has returned, so the result exists only after this
    // wait. ASSERT stops the test here, before lastResult() is dereferenced without a value.
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(progress().lastResult()->state, extract::ExtractionState::Finished);
    const auto files = tree(out);
    // Exactly three files, so nothing was written for the locked entries, not even under a
    // placeholder name. It is an ASSERT because at() below throws on a missing name.
    ASSERT_EQ(files.size(), 3u);
    for (const SourceFile& f : kNormal) EXPECT_EQ(files.at(f.name), f.content) << f.name;
    EXPECT_EQ(progress().SpeedButton1->text().toStdString(), "Close");
    EXPECT_FALSE(progress().Speedbutton2->isEnabled());
    EXPECT_EQ(progress().ListBox1->item(progress().ListBox1->count() - 1)->text().toStdString(),
              text(common::msg::DESC_TOT_TEX21));
    // Close brings the archive window back.
    progress().SpeedButton1Click();
    EXPECT_FALSE(progress().isVisible());
    EXPECT_TRUE(archiveWindow().isVisible());
}

TEST_F(ArchiveWindow, ExtractsExactlyTheSelectedRows) {
    const fs::path archive = mixedArchive();
    answerPrompt(kPass1);
    openArchive(archive);
    QTreeWidget* list = archiveWindow().ListView1;
    ASSERT_EQ(list->topLevelItemCount(), 5);
    // Row 4 is picked before row 1, yet the selection is expected as {1, 4}. Row 4 is the
    // protected q.txt, which can be extracted because the right phrase was given on opening.
    list->topLevelItem(4)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    const fs::path out = dir.path() / "picked";
    fs::create_directories(out);
    // Only a folder is scripted: with the names unlocked, the question about locked files must not
    // come up.
    dialogs.expectFolder(out.string());
    archiveWindow().Extraerestosarchivos1->trigger();
    EXPECT_EQ(session().FICHEROS_SELECCIONADOS, (archive::tfich{1, 4}));
    EXPECT_EQ(session().FICHEROS_SELECCIONADOS_TAM, 150000 + 1);
    ASSERT_TRUE(waitForExtraction());
    const auto files = tree(out);
    // The whole map is compared, so an extra file such as secret/p.txt would fail the test just as
    // a missing one would.
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"docs/b.bin", kNormal[1].content}, {"q.txt", "q"}}));

    // Nothing selected: the item does nothing.
    progress().SpeedButton1Click();
    list->clearSelection();
    // No folder is scripted either, so the item has to return before it reaches the chooser.
    archiveWindow().Extraerestosarchivos1Click();
    EXPECT_FALSE(progress().isVisible());
}

// Takes one running job through pause, a cancel refused while paused, a cancel refused while
// running, and a cancel accepted. The order matters, because a refused cancel must restore
// whichever state the job was in before the click.
TEST_F(ArchiveWindow, PauseContinueAndCancel) {
    ArchiveRequest r;
    // Twelve files of 2,000,000 bytes, 24 MB in all, keep the job busy long enough to be
    // interrupted. Each file has its own seed, so no two have the same content.
    for (int i = 0; i < 12; ++i) r.normal.push_back({"big" + std::to_string(i) + ".bin", noiseBytes(2'000'000, 100 + i)});
    const auto made = makeArchive(dir.path(), "big.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    openArchive(made[0]);
    const fs::path out = dir.path() / "big";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    archiveWindow().Button2Click();
    gui::Tfdescomprimir_proceso& p = progress();
    p.Speedbutton2Click();  // pause at once
    EXPECT_TRUE(p.PAUSADO);
    EXPECT_EQ(p.Speedbutton2->text().toStdString(), "Continue");
    // The window's timer stops with the job, otherwise the displayed figures would go on changing
    // during a pause.
    EXPECT_FALSE(p.contador->isActive());
    // Blocks in flight are finished, then nothing moves.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Read only after 300 ms of event handling, when blocks already under way have been counted. A
    // second 300 ms must then leave the text unchanged; reading it right after the pause could
    // catch a late block.
    const QString shown = p.Label6->text();
    settle.restart();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(p.Label6->text(), shown);
    EXPECT_FALSE(p.lastResult().has_value());

    // Cancel answered No: the job keeps going, still paused as the user left it.
    dialogs.expectMessage(Answer::No, text(common::msg::DESC_TOT_TEX8));
    // Asking the question pauses the job by itself, so the window has to remember that the user
    // had already paused it and must not resume on No.
    p.SpeedButton1Click();
    EXPECT_TRUE(p.PAUSADO);
    EXPECT_EQ(p.SpeedButton1->text().toStdString(), "Cancel");
    EXPECT_TRUE(p.isVisible());

    // Cancel while running, answered No: it goes on running (the click's own pause is lifted).
    p.Speedbutton2Click();
    EXPECT_FALSE(p.PAUSADO);
    dialogs.expectMessage(Answer::No, text(common::msg::DESC_TOT_TEX8));
    p.SpeedButton1Click();
    EXPECT_FALSE(p.PAUSADO);
    EXPECT_EQ(p.Speedbutton2->text().toStdString(), "Pause");

    // Yes stops it: the log says so, the button reads Close, the window stays (not ticked).
    dialogs.expectMessage(Answer::Yes, text(common::msg::DESC_TOT_TEX8));
    p.SpeedButton1Click();
    // There is no wait here: after Yes, the click must not return before the job has ended and its
    // result is set.
    ASSERT_TRUE(p.lastResult().has_value());
    // A job that finishes before the cancel takes effect would prove nothing about cancelling, so
    // the other branch reports a failure instead of passing quietly.
    if (p.lastResult()->state == extract::ExtractionState::Cancelled) {
        bool logged = false;
        for (int i = 0; i < p.ListBox1->count(); ++i)
            logged = logged || p.ListBox1->item(i)->text().toStdString() == text(common::msg::DESC_TOT_TEX9);
        EXPECT_TRUE(logged);
        EXPECT_LT(tree(out).size(), r.normal.size() + 1);
    } else {
        ADD_FAILURE() << "the job finished before it could be cancelled";
        EXPECT_EQ(p.lastResult()->state, extract::ExtractionState::Finished);
    }
    EXPECT_EQ(p.SpeedButton1->text().toStdString(), "Close");
    EXPECT_FALSE(p.Speedbutton2->isEnabled());
    EXPECT_TRUE(p.isVisible());
    // The same button that cancelled a running job now closes the window, with no question,
    // because the job is over.
    p.SpeedButton1Click();
    EXPECT_FALSE(p.isVisible());
    EXPECT_TRUE(archiveWindow().isVisible());
}

// Free space: one figure at the first measure, another one afterwards.
class RoomAtTheFirstLook final : public platform::FileSystem {
public:
    RoomAtTheFirstLook(std::uint64_t first, std::uint64_t afterwards) : first_(first), afterwards_(afterwards) {}
    std::optional<std::uint64_t> freeSpace(const std::string&) override {
        // fetch_add returns the value before the increment, so exactly one call sees 0 and gets
        // the first figure, even if two calls come at the same moment.
        return looks_.fetch_add(1) == 0 ? first_ : afterwards_;
    }
    // Only the free space is scripted. Renaming and removing do nothing and return false, and the
    // Retry test below still expects all its files in place with this object installed.
    bool rename(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }

private:
    const std::uint64_t first_, afterwards_;
    std::atomic<int> looks_{0};
};

// Retry to the free-space question leaves the job paused: the Pause button reads Continue, and
// one press goes on.
TEST_F(ArchiveWindow, AfterRetryToTheFreeSpaceQuestionOnePressContinues) {
    ArchiveRequest r;
    r.normal = kNormal;
    const auto made = makeArchive(dir.path(), "room.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    openArchive(made[0]);
    // The type is spelled out because shifting a plain int by 40 would overflow. The later figure
    // is 2^40 = 1,099,511,627,776 bytes, far above the 155011 needed.
    RoomAtTheFirstLook space(0, std::uint64_t{1} << 40);  // no room, then plenty
    // The context keeps a bare pointer to a local object, so it is set back to nullptr after the
    // job has ended and before the object goes out of scope.
    windows().context().fileSystem = &space;
    const fs::path out = dir.path() / "room";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    dialogs.expectMessage(Answer::Retry, text(common::msg::DESC_TOT_TEX11));
    archiveWindow().Button2Click();
    gui::Tfdescomprimir_proceso& p = progress();
    // The question comes up while the job is running and not during the click, so the test first
    // waits for the answer to be used and then for the button to change.
    ASSERT_TRUE(waitUntil([&] { return dialogs.allAnswered(); }));
    EXPECT_TRUE(waitUntil([&] { return p.Speedbutton2->text().toStdString() == "Continue"; }));
    EXPECT_TRUE(p.PAUSADO);
    EXPECT_FALSE(p.contador->isActive());
    EXPECT_FALSE(p.lastResult().has_value());
    p.Speedbutton2Click();
    EXPECT_FALSE(p.PAUSADO);
    EXPECT_EQ(p.Speedbutton2->text().toStdString(), "Pause");
    ASSERT_TRUE(waitForExtraction());
    windows().context().fileSystem = nullptr;
    EXPECT_EQ(p.lastResult()->state, extract::ExtractionState::Finished);
    const auto files = tree(out);
    ASSERT_EQ(files.size(), kNormal.size());
    for (const SourceFile& f : kNormal) EXPECT_EQ(files.at(f.name), f.content) << f.name;
}

// Abort to the free-space question in the middle of a file: the log says why the job stopped, names
// the unfinished file (which stands nowhere) and counts what was not reached; the display stays
// where the job stopped instead of reading as finished.
TEST_F(ArchiveWindow, AbortToTheFreeSpaceQuestionLogsWhyAndTheUnfinishedFile) {
    ArchiveRequest r;
    // At 65535 bytes a block, big.bin takes 77 blocks, so it is still unfinished when the space
    // runs out. z.txt comes after it and is never reached.
    r.normal = {{"big.bin", noiseBytes(5'000'000, 7)}, {"z.txt", "after"}};
    const auto made = makeArchive(dir.path(), "abort.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    openArchive(made[0]);
    // The first figure is 100 * 2^20 = 104,857,600 bytes, well above the size of both files, so
    // the job starts without a question.
    RoomAtTheFirstLook space(std::uint64_t{100} << 20, 0);  // room for the first round of blocks, then none
    windows().context().fileSystem = &space;
    const fs::path out = dir.path() / "abort";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    dialogs.expectMessage(Answer::Abort, text(common::msg::DESC_TOT_TEX11));
    archiveWindow().Button2Click();
    gui::Tfdescomprimir_proceso& p = progress();
    ASSERT_TRUE(waitForExtraction());
    windows().context().fileSystem = nullptr;
    EXPECT_EQ(p.lastResult()->error, extract::ExtractionError::DiskFull);
    std::vector<std::string> log;
    for (int i = 0; i < p.ListBox1->count(); ++i) log.push_back(p.ListBox1->item(i)->text().toStdString());
    // Looks for a whole log line, not a part of one, so the wording, quotes and path must match
    // exactly. The joined log in "shown" is printed only when a check fails.
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    std::string shown;
    for (const std::string& l : log) shown += l + "\n";
    EXPECT_TRUE(has("Stopped: there is not enough space on the disk \"" + out.string() + "/\".")) << shown;
    EXPECT_TRUE(has("Not extracted: \"" + (out / "big.bin").string() +
                    "\": no space left on the disk; what was written of it is removed"))
        << shown;
    // The 1 is z.txt. big.bin is not counted here, since it was begun and has a line of its own
    // above.
    EXPECT_TRUE(has("Files not extracted, the extraction stopped before them: 1")) << shown;
    // Empty means both that the partly written big.bin was removed and that z.txt was never
    // created.
    EXPECT_TRUE(tree(out).empty());
    EXPECT_EQ(p.Label4->text(), "1");
    EXPECT_LT(p.Gauge1->value(), 100);
    EXPECT_EQ(p.Edit1->text(), "big.bin");
    p.SpeedButton1Click();  // "Close"
    EXPECT_FALSE(p.isVisible());
}

TEST_F(ArchiveWindow, CloseWhenDoneAndTheRepairOfferAfterDamage) {
    ArchiveRequest r;
    r.normal = kNormal;
    const auto made = makeArchive(dir.path(), "dmg.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    // Damage the first block of the second file.
    openArchive(made[0]);
    // The archive is opened before it is damaged, because the loaded tables give the place to hit:
    // the file's entry names its first block, and the block's entry gives its offset in the
    // archive.
    const auto& blocks = session().QVR.TABLA_BLOQUES;
    const std::int64_t at = blocks.at(session().FICHEROS.at(1).PRIMER_BLOQUE).POSICION + 10;
    std::string bytes = readFile(made[0]);
    // XOR with a nonzero value is certain to change the byte, and the length stays the same, so
    // the offsets the window has already read remain valid.
    bytes[static_cast<std::size_t>(at)] ^= 0x5A;
    writeFile(made[0], bytes);

    const fs::path out = dir.path() / "dmg";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    archiveWindow().Button2Click();
    progress().CheckBox1->setChecked(true);
    // The repair offer stands in front of the archive window; the progress window has gone.
    std::atomic<bool> offered{false};
    // Called as each question is asked, which is the only moment when the windows can be seen
    // behind the offer. Other messages are let through without checks.
    dialogs.onAsk = [&](const ScriptedDialogs::Asked& a) {
        if (a.text != text(common::msg::DESC_TOT_TEX22)) return;
        offered = true;
        EXPECT_FALSE(progress().isVisible());
        EXPECT_TRUE(archiveWindow().isVisible());
    };
    dialogs.expectMessage(Answer::Yes, text(common::msg::DESC_TOT_TEX22));
    dialogs.expectMessage(Answer::Ok, text(common::msg::COMP_ERR_0005));  // the sibling program is not there
    ASSERT_TRUE(waitUntil([&] { return !progress().isVisible(); }, 30000));
    // The callback refers to locals of this test, so it is removed before they go out of scope.
    dialogs.onAsk = nullptr;
    EXPECT_TRUE(offered);
    EXPECT_EQ(progress().lastResult()->damagedBlocks, 1u);
    EXPECT_TRUE(progress().HAY_DANADOS);
    EXPECT_TRUE(archiveWindow().isVisible());
    const auto files = tree(out);
    EXPECT_EQ(files.at("a.txt"), kNormal[0].content);
    // A damaged block is written as zeros of the same length, so the rest keeps its place: bytes 0
    // to 65534 are zero and the remaining 84465 equal the original.
    EXPECT_EQ(files.at("docs/b.bin").substr(0, 65535), std::string(65535, '\0'));
    EXPECT_EQ(files.at("docs/b.bin").substr(65535), kNormal[1].content.substr(65535));
}

TEST_F(ArchiveWindow, CheckWindowMarksTheDamagedEntries) {
    ArchiveRequest r;
    r.normal = kNormal;
    const auto made = makeArchive(dir.path(), "chk.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    openArchive(made[0]);
    // This is the second block of docs/b.bin, so the check has to get past a good block of the
    // same file before it meets the bad one.
    const std::int64_t at = session().QVR.TABLA_BLOQUES.at(session().FICHEROS.at(1).PRIMER_BLOQUE + 1).POSICION + 3;
    std::string bytes = readFile(made[0]);
    bytes[static_cast<std::size_t>(at)] ^= 0x01;
    writeFile(made[0], bytes);
    // Puts the windows back as they were before the first opening, so that the damaged archive is
    // opened afresh and its entries start as UNKNOWN.
    main().show();
    archiveWindow().hide();
    openArchive(made[0]);
    EXPECT_EQ(listColumn(5), std::vector<std::string>(3, "UNKNOWN"));

    archiveWindow().Button5Click();
    gui::TDesc_check& c = check();
    EXPECT_TRUE(c.isVisible());
    EXPECT_FALSE(archiveWindow().isVisible());
    EXPECT_EQ(c.MODO, 1);
    ASSERT_TRUE(waitUntil([&] { return c.Button1->text().toStdString() == "Close"; }, 20000));
    EXPECT_EQ(c.RESULTADO, extract::CHECK_MISMATCH);
    EXPECT_EQ(c.Gauge1->value(), 100);
    const std::string last = c.ListBox1->item(c.ListBox1->count() - 1)->text().toStdString();
    EXPECT_EQ(last, text(common::msg::DESC_CHECK_TEXTO2));
    EXPECT_NE(c.ListBox1->item(0)->text().toStdString().find("[docs/b.bin]:"), std::string::npos);
    // A check opened from the archive window stays until closed; Escape closes it.
    EXPECT_TRUE(c.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(c.ListBox1, &escape);
    EXPECT_FALSE(c.isVisible());
    // Escape after the check has ended only closes the window; it must not be recorded as a
    // cancellation.
    EXPECT_FALSE(c.CANCELADO);
    EXPECT_TRUE(archiveWindow().isVisible());
    // The refresh timer brings the new states.
    ASSERT_TRUE(waitUntil([&] { return listColumn(5)[1] == "ERROR"; }));
    // The wait above looks at row 1 only. This compares all rows, to show that the damage is not
    // charged to the neighbouring files.
    EXPECT_EQ(listColumn(5), (std::vector<std::string>{"CORRECT", "ERROR", "CORRECT"}));
}

TEST_F(ArchiveWindow, AnotherArchiveIsRefusedWhileAJobRuns) {
    ArchiveRequest r;
    for (int i = 0; i < 4; ++i) r.normal.push_back({"f" + std::to_string(i), noiseBytes(1'000'000, i)});
    const auto made = makeArchive(dir.path(), "busy.qvr", r);
    ArchiveRequest other;
    other.normal = {{"o.txt", "other"}};
    const auto second = makeArchive(dir.path(), "other.qvr", other);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    openArchive(made[0]);
    const fs::path out = dir.path() / "busy";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    archiveWindow().Button2Click();
    // Pausing keeps the job unfinished however fast the machine is, and a paused job must still
    // count as busy.
    progress().Speedbutton2Click();
    ASSERT_TRUE(archiveWindow().busy());
    dialogs.expectFile(second[0].string());
    dialogs.expectMessage(Answer::Ok, "cannot be opened");
    main().Button2Click();
    // The refused archive must leave the session alone: it still holds the first archive's name
    // and its four files, where other.qvr has only one.
    EXPECT_EQ(session().NOMBRE_ARCHIVO, made[0].string());
    EXPECT_EQ(session().FICHEROS.size(), 4u);
    // The job is resumed to show that the refused opening did not disturb it; all four files must
    // still arrive.
    progress().Speedbutton2Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(tree(out).size(), 4u);
    EXPECT_FALSE(archiveWindow().busy());
}

TEST_F(ArchiveWindow, OldFormatArchiveListsChecksAndExtracts) {
    // 100000 bytes is more than one block of 65535 and less than two, which gives the "2" in the
    // block count column; x.txt fits in one.
    const std::string big = noiseBytes(100000, 4);
    const fs::path archive = dir.path() / "old.qkd2";
    writeFile(archive, makeQkd2({{"x.txt", "xx"}, {"big.bin", big}}));
    openArchive(archive);
    gui::Tdescomprimirf& w = archiveWindow();
    EXPECT_EQ(w.Label3->text().toStdString(), text(common::msg::DESC_TEXTO1));
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"x.txt", "big.bin"}));
    EXPECT_EQ(listColumn(4), (std::vector<std::string>{"1", "2"}));  // PARTE: the block count
    EXPECT_EQ(listColumn(5), (std::vector<std::string>{"UNKNOWN", "UNKNOWN"}));
    EXPECT_FALSE(w.Button4->isEnabled());
    EXPECT_TRUE(w.Button5->isEnabled());

    w.Button5Click();
    ASSERT_TRUE(waitUntil([&] { return check().Button1->text().toStdString() == "Close"; }, 20000));
    EXPECT_EQ(check().RESULTADO, 0);
    check().Button1Click();
    // The states reach the list by a timed refresh after the check, so they are waited for and not
    // read straight after closing.
    ASSERT_TRUE(waitUntil([&] { return listColumn(5)[0] == "CORRECT"; }));
    EXPECT_EQ(listColumn(5), (std::vector<std::string>{"CORRECT", "CORRECT"}));

    const fs::path out = dir.path() / "old";
    fs::create_directories(out);
    dialogs.expectFolder(out.string());
    w.Button2Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"x.txt", "xx"}, {"big.bin", big}}));
}

// Free space that is never enough.
class NoRoom final : public platform::FileSystem {
public:
    // Zero is a measured figure, a full disk. An empty optional would carry no figure at all.
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return 0; }
    bool rename(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
};

// An old-format extraction that gives up closes its window as the Cancel button does, without
// "Cerrar al Terminar": when the archive cannot be opened, and after Yes to the cancel question
// that follows Abort to one of its failures. The archive window comes back.
TEST_F(ArchiveWindow, OldFormatWindowClosesWhenTheExtractionGivesUp) {
    NoRoom noRoom;
    struct Case {
        const char* what;
        // Chooses how the extraction is made to fail: true deletes the archive after it was
        // listed, false leaves it there and reports a full disk.
        bool removeArchive;
        common::MessageId logged;
    } cases[] = {
        {"the archive cannot be opened", true, common::msg::DESC_TOT_TEX6},
        {"Abort, then Yes to cancel", false, common::msg::DESC_TOT_TEX9},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own archive and output folder, gone1.qkd2 with out1 and gone2.qkd2
        // with out2, so nothing left by the first can affect the second.
        const fs::path archive = dir.path() / ("gone" + std::to_string(++n) + ".qkd2");
        writeFile(archive, makeQkd2({{"x.txt", std::string(300, 'x')}, {"y.txt", "yy"}}));
        // The first case ends with the archive window showing, so each round begins by returning
        // to the main window.
        archiveWindow().hide();
        main().show();
        openArchive(archive);
        const fs::path out = dir.path() / ("out" + std::to_string(n));
        fs::create_directories(out);
        dialogs.expectFolder(out.string());
        if (c.removeArchive) {
            // Deleted only after the listing was loaded, so the failure comes when the extraction
            // opens the archive again.
            fs::remove(archive);
        } else {
            windows().context().fileSystem = &noRoom;
            dialogs.expectMessage(Answer::Abort, "There is not enough space on the disk");  // the window's language
            dialogs.expectMessage(Answer::Yes, text(common::msg::DESC_TOT_TEX8));
        }
        archiveWindow().Button2Click();
        ASSERT_TRUE(waitForExtraction());
        // The end of the job and the closing of its window are separate moments, so each has its
        // own wait.
        ASSERT_TRUE(waitUntil([&] { return !progress().isVisible(); }));
        windows().context().fileSystem = nullptr;
        EXPECT_FALSE(progress().CheckBox1->isChecked());
        EXPECT_TRUE(archiveWindow().isVisible());
        std::vector<std::string> log;
        for (int i = 0; i < progress().ListBox1->count(); ++i) log.push_back(progress().ListBox1->item(i)->text().toStdString());
        EXPECT_NE(std::find(log.begin(), log.end(), text(c.logged)), log.end());
    }
}

TEST_F(ArchiveWindow, LanguageSwitchRelabelsTheWindows) {
    common::IDI_CAMBIA(common::LANG_ESP);
    EXPECT_EQ(archiveWindow().Button2->text().toStdString(), "Descomprimir TODOS");
    // toStdString gives UTF-8, so this also checks that the letter Ñ comes through the text table
    // unharmed.
    EXPECT_EQ(archiveWindow().ListView1->headerItem()->text(3).toStdString(), "TAMAÑO");
    EXPECT_EQ(prompt().Button1->text().toStdString(), "Aceptar");
    EXPECT_EQ(progress().Speedbutton2->text().toStdString(), std::string(common::DT(common::msg::DESC_TOT_TEX24)));
    EXPECT_EQ(check().Button1->text().toStdString(), "Cancelar");
    // The test ends in English, the language in which the other tests spell out labels such as
    // "Close" and "Continue".
    common::IDI_CAMBIA(common::LANG_ENG);
    EXPECT_EQ(archiveWindow().Button2->text().toStdString(), "Extract ALL");
    EXPECT_EQ(archiveWindow().Extraerestosarchivos1->text().toStdString(), "Extract these files");
    EXPECT_EQ(progress().SpeedButton1->text().toStdString(), "Cancel");
}

}  // namespace
}  // namespace quindrell::testing
