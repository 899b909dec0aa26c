// The secure-deletion window driven offscreen with scripted dialogs: the selection in mode 4, the
// totals, the confirmation, a run, a cancel and drops while busy.

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui/create/search_window.h"
#include "gui/create/selection_window.h"
#include "gui/create/creation_fixture.h"
#include "gui/drops.h"
#include "support/decoys.h"
#include "gui/wipe/wipe_window.h"

namespace quindrell::testing {
namespace {

// The machine's files, written slowly, so that a run is surely still going when a test acts on it.
class SlowWipeFiles final : public wipe::WipeFiles {
public:
    std::atomic<int> delayMs{15};
    Entry look(const std::string& p) override { return wipe::systemWipeFiles().look(p); }
    std::unique_ptr<wipe::WipeTarget> open(const std::string& p) override {
        auto t = wipe::systemWipeFiles().open(p);
        return t ? std::make_unique<Slow>(std::move(t), *this) : nullptr;
    }
    bool renameNoReplace(const std::string& a, const std::string& b, bool* e) override {
        return wipe::systemWipeFiles().renameNoReplace(a, b, e);
    }
    bool unlink(const std::string& p) override { return wipe::systemWipeFiles().unlink(p); }
    std::string copyOnWriteType(const std::string& p) override {
        return copyOnWrite ? "btrfs" : wipe::systemWipeFiles().copyOnWriteType(p);
    }
    bool copyOnWrite = false;  // every file seems to lie on a copy-on-write file system
    void pause(std::chrono::milliseconds) override {}
    // Writes at or past this offset wait at `gate` until the test opens it.
    std::atomic<std::uint64_t> holdFrom{UINT64_MAX};
    Gate gate;

private:
    struct Slow final : wipe::WipeTarget {
        Slow(std::unique_ptr<wipe::WipeTarget> t, SlowWipeFiles& owner) : t(std::move(t)), owner(owner) {}
        std::int64_t size() override { return t->size(); }
        bool writeAt(std::uint64_t o, std::span<const std::uint8_t> b) override {
            if (o >= owner.holdFrom.load()) owner.gate.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(owner.delayMs.load()));
            return t->writeAt(o, b);
        }
        bool sync() override { return t->sync(); }
        std::unique_ptr<wipe::WipeTarget> t;
        SlowWipeFiles& owner;
    };
};

class WipeWindow : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        wiper = std::make_unique<gui::Tdestructorf>(session, dialogs, &mainWindow, &selection(), false, slow);
        windows->setWiper(wiper.get());
        // The main window's wiper button.
        wiper->show();
        mainWindow.hide();
    }
    void TearDown() override {
        slow.gate.open();  // a test that stopped early leaves no write waiting
        wiper.reset();
        CreationFixture::TearDown();
    }

    // "Seleccionar archivos a borrar", the paths picked, "Aceptar", and the search back.
    void choose(const std::vector<std::string>& paths) {
        wiper->btn1Click();
        ASSERT_FALSE(wiper->isVisible());
        ASSERT_TRUE(selection().isVisible());
        ASSERT_EQ(selection().MODO_SELECCION, gui::SELECTION_WIPE);
        selection().setPickedPaths(paths);
        selection().Button2Click();
        ASSERT_TRUE(waitUntil([&] { return wiper->isVisible() && !search().isVisible() && !wiper->OCUPADO; }));
    }
    std::string wiperLog() const { return wiper->mmo1->toPlainText().toStdString(); }
    std::string lines(std::initializer_list<std::string> l) const {
        std::string s;
        for (const auto& x : l) s += (s.empty() ? "" : "\n") + x;
        return s;
    }

    SlowWipeFiles slow;
    std::unique_ptr<gui::Tdestructorf> wiper;
};

TEST_F(WipeWindow, ChosenFilesShowTheirTotalsByLevelAndLinksAreNotFollowed) {
    writeFile(dir / "pick/a", std::string(600, 'a'));
    writeFile(dir / "pick/sub/b", std::string(400, 'b'));
    writeFile(dir / "elsewhere/big", std::string(5000, 'e'));
    fs::create_directory_symlink(dir / "elsewhere", dir / "pick/linked");
    EXPECT_FALSE(wiper->btn3->isEnabled());
    choose({(dir / "pick").string()});
    // The link is one entry of its own; the linked folder's bytes are not counted.
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 3);
    EXPECT_EQ(wiper->lbl5->text(), "3");
    EXPECT_TRUE(wiper->btn3->isEnabled());
    struct Case {
        QRadioButton* rb;
        const char* bytes;
        const char* passes;
    } cases[] = {{wiper->rb1, "1.000 Bytes", "1"}, {wiper->rb2, "2.000 Bytes", "2"},
                 {wiper->rb3, "5.000 Bytes", "5"}, {wiper->rb4, "10.000 Bytes", "10"}};
    for (const Case& c : cases) {
        c.rb->click();
        EXPECT_EQ(wiper->lbl10->text(), c.bytes);
        EXPECT_EQ(wiper->lbl6->text(), c.passes);
    }
}

TEST_F(WipeWindow, NoDoesNothingAndYesDestroysWithTheLogLines) {
    writeFile(dir / "pick/a.txt", "alpha");
    writeFile(dir / "pick/b.txt", "beta");
    choose({(dir / "pick").string()});
    dialogs.expectMessage(platform::Answer::No, T(common::msg::DES_TEXT3));
    wiper->btn3->click();
    EXPECT_TRUE(fs::exists(dir / "pick/a.txt"));
    EXPECT_EQ(wiperLog(), "");
    EXPECT_TRUE(wiper->btn3->isEnabled());

    slow.delayMs = 0;
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT3));
    wiper->btn3->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper->running(); }));
    EXPECT_TRUE(fs::is_empty(dir / "pick"));
    EXPECT_EQ(wiperLog(), lines({T(common::msg::DES_TEXT4), "Archivo \"a.txt\" Destruido",
                                 "Archivo \"b.txt\" Destruido", T(common::msg::DES_TEXT9)}));
    EXPECT_EQ(wiper->Button1->text().toStdString(), T(common::msg::DES_TEXT10));
    EXPECT_EQ(wiper->g1->value(), 100);
    EXPECT_EQ(wiper->lbl5->text(), "0");
    EXPECT_FALSE(wiper->btn3->isEnabled());
    EXPECT_TRUE(wiper->btn1->isEnabled());
    // "Cerrar" goes back to the main window.
    wiper->Button1Click();
    EXPECT_FALSE(wiper->isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(WipeWindow, CancelDuringTheSecondFileKeepsItAndTheThirdAndIgnoresDropsMeanwhile) {
    for (const char* name : {"1", "2", "3"}) writeFile(dir / "pick" / name, std::string(40 * 65535, 'x'));
    writeFile(dir / "other/dropped", "not to be touched");
    choose({(dir / "pick").string()});
    wiper->rb1->click();
    // Each file takes 40 chunks of 20 ms, so the second is still being written when the test,
    // however slowly it is scheduled, answers the cancel question.
    slow.delayMs = 20;
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT3));
    wiper->btn3->click();
    ASSERT_TRUE(wiper->running());
    // The list changes under the run: the run keeps its own copy.
    session.COMP_LISTA_FICHEROS.assign(3, (dir / "other/dropped").string());
    // Busy: a drop and the selection button are ignored.
    wiper->FormDropFiles({(dir / "other").string()});
    wiper->btn1Click();
    EXPECT_FALSE(search().isVisible());
    EXPECT_FALSE(selection().isVisible());
    EXPECT_TRUE(wiper->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !fs::exists(dir / "pick/1") && wiper->Gauge1->value() > 0 &&
                                       wiperLog().find("\"1\"") != std::string::npos; }));
    dialogs.expectMessage(platform::Answer::No, T(common::msg::DES_TEXT1));
    wiper->Button1->click();
    EXPECT_TRUE(wiper->running());
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT1));
    wiper->Button1->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper->running(); }));
    // The second file was cut short: it keeps its name, partly overwritten, and says so.
    ASSERT_TRUE(fs::exists(dir / "pick/2"));
    EXPECT_NE(readFile(dir / "pick/2"), std::string(40 * 65535, 'x'));
    EXPECT_EQ(readFile(dir / "pick/3"), std::string(40 * 65535, 'x'));
    EXPECT_EQ(readFile(dir / "other/dropped"), "not to be touched");
    EXPECT_EQ(wiperLog(), lines({T(common::msg::DES_TEXT4), "Archivo \"1\" Destruido", T(common::msg::DES_TEXT2),
                                 T(wipe::msg::WIPE_CANCELLED_PART) + " \"" + (dir / "pick/2").string() + "\""}));
    EXPECT_EQ(wiper->Button1->text().toStdString(), T(common::msg::DES_TEXT10));
}

// Names dropped on the window are wiped whole: nothing a split at a line break or a trim of the
// blanks would name is touched.
TEST_F(WipeWindow, DroppedNamesAreWipedWhole) {
    const DecoyNames decoys(dir / "work");
    const WorkingFolder inside(dir / "work");
    dropOn(wiper.get(), decoys.names(true));
    ASSERT_TRUE(waitUntil([&] { return wiper->btn3->isEnabled() && !search().isVisible(); }));
    EXPECT_TRUE(wiper->isVisible());
    EXPECT_EQ(wiper->lbl5->text(), "3");
    slow.delayMs = 0;
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT3));
    wiper->btn3->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper->running(); }));
    for (const std::string& named : decoys.namedFiles()) EXPECT_FALSE(fs::exists(named)) << named;
    EXPECT_EQ(decoys.changedDecoys(), std::vector<std::string>{});
    EXPECT_EQ(wiperLog(),
              lines({T(common::msg::DES_TEXT4), "Archivo \"x\\x0athesis.odt\" Destruido",
                     "Archivo \"rep.txt \" Destruido", "Archivo \" lead.txt\" Destruido", T(common::msg::DES_TEXT9)}));
}

// A name that is not UTF-8, picked in the list (through a folder whose name is not UTF-8 either)
// or dropped, is the file destroyed: never one of the names that read alike.
TEST_F(WipeWindow, NamesThatAreNotUtf8AreWipedByTheirBytes) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "picked in the list");
        const ByteNames names(dir / (dropped ? "drop" : "list"));
        if (dropped) {
            dropOn(wiper.get(), {names.file()});
        } else {
            wiper->btn1Click();
            pickInList(names.folder(), {ByteNames::fileName()});
            // Both names that read alike are in the list, each a row of its own.
            EXPECT_EQ(selection().folderList()->rowCount(), 2);
            selection().Button2Click();
        }
        ASSERT_TRUE(waitUntil([&] { return wiper->isVisible() && wiper->btn3->isEnabled() && !search().isVisible(); }));
        EXPECT_EQ(session.COMP_LISTA_NUMERO, 1);
        slow.delayMs = 0;
        dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT3));
        wiper->btn3->click();
        ASSERT_TRUE(waitUntil([&] { return !wiper->running(); }));
        EXPECT_FALSE(fs::exists(names.file()));
        EXPECT_EQ(names.changedDecoys(), std::vector<std::string>{});
    }
}

// The wiper's selection opens with nothing picked, whatever an archive's choice left picked.
TEST_F(WipeWindow, TheSelectionOpensEmptyAfterAnArchivesChoice) {
    writeFile(dir / "sources/a.txt", "alpha");
    wiper->hide();
    openOptions();
    options().Button1Click();
    pickInList(dir / "sources", {"a.txt"});
    selection().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return options().isVisible() && !search().isVisible(); }));
    ASSERT_EQ(session.COMP_LISTA_NUMERO, 1);
    options().hide();
    wiper->show();
    wiper->btn1Click();
    ASSERT_TRUE(selection().isVisible());
    EXPECT_TRUE(selection().ShellListView1->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(selection().TntRichEdit1->toPlainText().isEmpty());
    EXPECT_TRUE(selection().pickedPaths().empty());
    EXPECT_FALSE(selection().Button2->isEnabled());
    selection().Timer1Timer();
    EXPECT_FALSE(selection().Button2->isEnabled());
    selection().Button2Click();
    EXPECT_TRUE(selection().isVisible());
    EXPECT_FALSE(search().isVisible());
    selection().Button1Click();
    EXPECT_TRUE(wiper->isVisible());
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 0);
    EXPECT_EQ(readFile(dir / "sources/a.txt"), "alpha");
}

// Also: files on a copy-on-write file system are warned about in the window and in the log.
TEST_F(WipeWindow, ScreenshotsInEachLanguage) {
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    const fs::path out = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(out);
    writeFile(dir / "pick/a", std::string(30 * 65535, 'a'));
    EXPECT_FALSE(wiper->lblCow->isVisible());
    slow.copyOnWrite = true;
    choose({(dir / "pick").string()});
    EXPECT_TRUE(wiper->lblCow->isVisible());
    // The first pass stops at its 21st chunk until the pictures are taken, however busy the machine.
    slow.holdFrom = 20 * 65535;
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::DES_TEXT3));
    wiper->btn3->click();
    ASSERT_TRUE(waitUntil([&] { return slow.gate.reached() && wiper->Gauge1->value() > 0; }));
    EXPECT_NE(wiperLog().find(T(wipe::msg::WIPE_COPY_ON_WRITE) + " \"" + (dir / "pick").string() + "/\" (btrfs)"),
              std::string::npos)
        << wiperLog();
    for (std::uint16_t language = 0; language < common::LANGUAGE_COUNT; ++language) {
        common::IDI_CAMBIA(language);
        QCoreApplication::processEvents();
        const auto file = out / ("wipe_window_" + std::string(common::IDI_IDIOMAS()[language].code) + ".png");
        ASSERT_TRUE(wiper->grab().save(QString::fromStdString(file.string()), "PNG"));
        EXPECT_EQ(wiper->Button1->text().toStdString(), std::string(common::DT(39u)));
        EXPECT_LE(wiper->txt1->heightForWidth(wiper->txt1->width()), wiper->txt1->height());
        for (QPushButton* b : wiper->findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                EXPECT_LE(b->sizeHint().width(), b->width()) << b->objectName().toStdString();
            }
        }
    }
    common::IDI_CAMBIA(common::LANG_ESP);
    slow.delayMs = 0;
    slow.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !wiper->running(); }));
}

}  // namespace
}  // namespace quindrell::testing
