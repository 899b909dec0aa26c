// Archives made through the real creation windows (options, selection, search, progress) with
// scripted dialogs, given back by the extraction engine.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTabWidget>
#include <sys/stat.h>

#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_names.h"
#include "core/common/version.h"

#include "creation_fixture.h"
#include "support/decoys.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

class CreationWindows : public CreationFixture {
protected:
    // src/ a.txt, sub/b.bin, sub/deeper/empty, .hidden; prot/p1.txt; inv/i1.txt
    void makeTrees() {
        writeFile(dir / "src/a.txt", std::string(150'000, 'a') + "end");
        writeFile(dir / "src/sub/b.bin", noise(70'000, 1));
        writeFile(dir / "src/sub/deeper/empty", "");
        writeFile(dir / "src/.hidden", "skipped");
        writeFile(dir / "prot/p1.txt", noise(1000, 2));
        writeFile(dir / "inv/i1.txt", "invisible contents");
    }
};

TEST_F(CreationWindows, NormalProtectedAndInvisibleFilesThroughTheWindows) {
    makeTrees();
    openOptions();
    EXPECT_FALSE(options().Button2->isEnabled());

    // Normal files: the folder picked in the selection window's list.
    options().Button1Click();
    ASSERT_TRUE(selection().isVisible());
    pickInList(dir.path(), {"src"});
    selection().Timer1Timer();
    EXPECT_EQ(selection().TntRichEdit1->toPlainText().toStdString(), "D-\"" + (dir / "src").string() + "\"");
    ASSERT_TRUE(selection().Button2->isEnabled());
    selection().Button2->click();
    ASSERT_TRUE(waitUntil([&] { return !search().isVisible() && options().isVisible(); }));
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 3);
    EXPECT_EQ(session.COMP_PATH, dir.path().string() + "/");
    EXPECT_EQ(options().Label4->text(), "3");

    // Protected files: only the selected ones.
    options().RadioButton6->setChecked(true);
    options().RadioButton8->setChecked(true);
    pickThroughSelection(&gui::Tcomprimirf::Button4Click, {(dir / "prot/p1.txt").string()});
    EXPECT_EQ(options().Label13->text(), "1");

    // Invisible files.
    options().CheckBox2->setChecked(true);
    pickThroughSelection(&gui::Tcomprimirf::Button5Click, {(dir / "inv").string()});
    EXPECT_EQ(options().Label15->text(), "1");
    EXPECT_EQ(options().Label4->text(), "5");
    EXPECT_EQ(options().Label5->text(), "2");

    options().Edit1->setText("Clave1234");
    options().Edit2->setText("Clave1234");
    options().Edit3->setText("Oculta5678");
    options().Edit4->setText("Oculta5678");
    EXPECT_EQ(options().Gauge2->value(), 35);  // round(18 x 1.95)
    fs::create_directories(dir / "out");
    compressTo(dir / "out/archive");  // ".qvr" is added
    ASSERT_EQ(progress().lastResult().state, create::JobState::Finished) << progress().lastResult().detail;
    EXPECT_EQ(progress().Speedbutton1->text().toStdString(), T(common::msg::COMPR_TEXTO18));
    EXPECT_FALSE(progress().Speedbutton2->isEnabled());
    EXPECT_NE(log().find(T(common::msg::COMPR_TEXTO17)), std::string::npos);

    // The extraction engine gives back the same trees.
    const auto result = extractAll(dir / "out/archive.qvr", dir / "back", "Clave1234", "Oculta5678");
    EXPECT_EQ(result.state, extract::ExtractionState::Finished);
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : treeOf(dir / "src"))
        if (name != ".hidden") expected["src/" + name] = bytes;
    expected["p1.txt"] = readFile(dir / "prot/p1.txt");
    expected["inv/i1.txt"] = readFile(dir / "inv/i1.txt");
    EXPECT_EQ(treeOf(dir / "back"), expected);

    // "Cerrar" hides the window and the main window comes back.
    progress().Speedbutton1->click();
    EXPECT_FALSE(progress().isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(CreationWindows, VolumeSetOfTheSmallestSize) {
    writeFile(dir / "big/one.bin", noise(1'300'000, 3));
    writeFile(dir / "big/two.txt", "small file after the big one");
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "big").string()});
    options().RadioButton2->setChecked(true);
    options().RadioButton4->setChecked(true);
    options().ComboBox1->setCurrentIndex(0);  // 524,288 bytes
    EXPECT_EQ(options().StaticText1->text().toStdString(), "3 " + T(common::msg::COMPR2_TEXTO2));
    EXPECT_FALSE(options().GroupBox5->isEnabled());
    fs::create_directories(dir / "out");
    compressTo(dir / "out/set.qvr");
    ASSERT_EQ(progress().lastResult().state, create::JobState::Finished) << progress().lastResult().detail;
    // The save dialog says what it asks for, not how many files the archive makes.
    ASSERT_FALSE(dialogs.fileRequests().empty());
    EXPECT_EQ(dialogs.fileRequests().back().title, T(create::OptionsModel::kSaveTitle));
    EXPECT_TRUE(fs::exists(dir / "out/set.0001.qvr"));
    EXPECT_TRUE(fs::exists(dir / "out/set.0003.qvr"));
    for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_LE(fs::file_size(e), 524'288u + 4096u);
    const auto result = extractAll(dir / "out/set.0001.qvr", dir / "back", "", "");
    EXPECT_EQ(result.state, extract::ExtractionState::Finished);
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : treeOf(dir / "big")) expected["big/" + name] = bytes;
    EXPECT_EQ(treeOf(dir / "back"), expected);
}

// Files picked from two folders keep names below their common folder.
TEST_F(CreationWindows, FilesDroppedFromSeveralFolders) {
    writeFile(dir / "x/deep/one", "1");
    writeFile(dir / "y/two", "22");
    openOptions();
    windows->packDroppedFiles({(dir / "x/deep/one").string(), (dir / "y/two").string()});
    ASSERT_TRUE(waitUntil([&] { return !search().isVisible(); }));
    EXPECT_EQ(session.COMP_PATH, (dir / "x/deep").string() + "/");
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 2);
    fs::create_directories(dir / "out");
    compressTo(dir / "out/two.qvr");
    ASSERT_EQ(progress().lastResult().state, create::JobState::Finished);
    extractAll(dir / "out/two.qvr", dir / "back", "", "");
    EXPECT_EQ(treeOf(dir / "back"), (std::map<std::string, std::string>{{"x/deep/one", "1"}, {"y/two", "22"}}));
}

// A FIFO or a device picked by hand is refused with an error line; it neither blocks nor is packed.
TEST_F(CreationWindows, OnlyRegularFilesArePacked) {
    writeFile(dir / "plain", "plain");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "folder/pipe2").c_str(), 0600), 0);
    writeFile(dir / "folder/f", "f");
    openOptions();
    windows->packDroppedFiles({(dir / "pipe").string(), "/dev/null", (dir / "plain").string(), (dir / "folder").string()});
    ASSERT_TRUE(waitUntil([&] { return search().Memo2->blockCount() == 2 && !search().isVisible(); }));
    const std::string errors = search().Memo2->toPlainText().toStdString();
    EXPECT_NE(errors.find(std::string("[").append((dir / "pipe").string()).append("]") + T(common::msg::BUSQUEDA_TEX2)),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("[/dev/null]" + T(common::msg::BUSQUEDA_TEX2)), std::string::npos) << errors;
    EXPECT_EQ(session.COMP_LISTA_FICHEROS,
              (std::vector<std::string>{(dir / "plain").string(), (dir / "folder/f").string()}));
}

class CancelledJobs : public CreationWindows {
protected:
    CancelledJobs() { jobFiles = &files; }
    ~CancelledJobs() override {
        if (gate) gate->open();  // a round that stopped early leaves no reader waiting
    }
    // The first 40 blocks of a file are read at once; reads further on wait at a gate until the
    // test opens it, so that the job still runs when the test has seen its blocks, however busy
    // the machine.
    void holdAfterFortyBlocks() {
        gate = std::make_shared<Gate>();
        files.beforeRead = [held = gate](const std::string&, std::uint64_t offset) {
            if (offset >= 40 * 65535) held->wait();
        };
    }
    HookedFiles files;
    std::shared_ptr<Gate> gate;
};

// Cancel with and without deleting leaves the expected files on disk. Deleting removes the output
// being written: a single archive goes, a set keeps its complete volumes. Keeping leaves the
// archive under its chosen name (a set: the volumes written so far, all closed but the last).
TEST_F(CancelledJobs, CancelWithAndWithoutDeleting) {
    writeFile(dir / "in/big.bin", noise(8'000'000, 4));
    int round = 0;
    for (bool volumes : {false, true}) {
        for (Answer deleteIt : {Answer::Yes, Answer::No}) {
            SCOPED_TRACE(std::string(volumes ? "volumes, " : "single, ") + (deleteIt == Answer::Yes ? "delete" : "keep"));
            const fs::path out = dir / ("out" + std::to_string(++round));
            fs::create_directories(out);
            holdAfterFortyBlocks();
            openOptions();
            pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "in").string()});
            if (volumes) {
                options().RadioButton2->setChecked(true);
                options().RadioButton4->setChecked(true);
                options().ComboBox1->setCurrentIndex(0);  // 524,288 bytes: eight blocks of noise
            } else {
                options().RadioButton1->setChecked(true);
            }
            dialogs.expectFile((out / "cut.qvr").string());
            options().Button2Click();
            // Blocks are written (a single archive: more than one, as the kept one must show; a
            // volume set: the first volume is closed).
            ASSERT_TRUE(waitUntil([&] { return progress().Gauge2->value() > (volumes ? 12 : 1); }));
            progress().Speedbutton2Click();
            ASSERT_TRUE(progress().paused());
            EXPECT_EQ(progress().Speedbutton2->text().toStdString(), T(common::msg::COMPR_TEXTO26));

            // No to the first question: the job goes on (it was paused before the question).
            dialogs.expectMessage(Answer::No, T(common::msg::COMPR_TEXTO19));
            progress().Speedbutton1Click();
            EXPECT_FALSE(progress().paused());
            progress().Speedbutton2Click();

            dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO19));
            dialogs.expectMessage(deleteIt, T(common::msg::COMPR_TEXTO21));
            progress().Speedbutton1Click();
            gate->open();
            EXPECT_EQ(progress().Speedbutton1->text().toStdString(), T(common::msg::COMPR_TEXTO18));
            ASSERT_TRUE(waitUntil([&] { return progress().finished(); }));
            EXPECT_EQ(progress().lastResult().state, create::JobState::Cancelled);
            EXPECT_NE(log().find(T(common::msg::COMPR_TEXTO20)), std::string::npos);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
            std::sort(left.begin(), left.end());
            const std::string first = volumes ? "cut.0001.qvr" : "cut.qvr";
            if (deleteIt == Answer::Yes) {
                std::vector<std::string> complete;
                for (std::uint32_t v = 1; volumes && v <= left.size(); ++v)
                    complete.push_back(fs::path(archive::volumeFileName("cut.qvr", v)).filename().string());
                EXPECT_EQ(left, complete);
                for (const std::string& n : left) {
                    const std::string bytes = readFile(out / n);
                    auto h = archive::decodeHeader(
                        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
                    ASSERT_TRUE(h.ok()) << n;
                    EXPECT_EQ(h->header.closedWord, archive::kVolumeClosed) << n;
                    EXPECT_EQ(h->header.fileSize, bytes.size()) << n;
                }
                // The deleted one is the output that was being written (a cancel that comes as the
                // last volume is finished finds none).
                const std::string unfinished =
                    volumes ? archive::volumeFileName("cut.qvr", static_cast<std::uint32_t>(left.size() + 1)) : first;
                const std::string deleted = T(create::kUnfinishedDeleted) + "[" + (out / unfinished).string() + "]";
                if (!volumes) {
                    EXPECT_NE(log().find(deleted + T(create::kUnfinishedDeleted2)), std::string::npos) << log();
                } else {
                    EXPECT_GE(left.size(), 1u);
                }
                EXPECT_EQ(log().find(T(create::kUnfinishedDeleted)), log().rfind(deleted)) << log();
            } else {
                // What was written stays under the names the archive was to have; no temporary file.
                EXPECT_EQ(log().find(T(create::kUnfinishedDeleted)), std::string::npos);
                ASSERT_GE(left.size(), volumes ? 2u : 1u);
                std::vector<std::string> expected{first};
                for (std::uint32_t v = 2; volumes && v <= left.size(); ++v)
                    expected.push_back(fs::path(archive::volumeFileName("cut.qvr", v)).filename().string());
                EXPECT_EQ(left, expected);
                std::vector<std::string> outputs;
                for (const std::string& n : left) outputs.push_back((out / n).string());
                EXPECT_EQ(progress().lastResult().outputs, outputs);
                for (std::size_t i = 0; i < left.size(); ++i) {
                    const std::string bytes = readFile(out / left[i]);
                    auto h = archive::decodeHeader(
                        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
                    ASSERT_TRUE(h.ok()) << left[i];
                    EXPECT_TRUE(h->intact()) << left[i];
                    // Earlier volumes are closed (final header); the last one has its first header,
                    // unless the cancel came while it was being closed, which then ends first.
                    const bool last = i + 1 == left.size();
                    const bool closed = volumes && (!last || h->header.closedWord == archive::kVolumeClosed);
                    EXPECT_EQ(h->header.closedWord, closed ? archive::kVolumeClosed : 0) << left[i];
                    EXPECT_EQ(h->header.fileSize, closed ? bytes.size() : 0u) << left[i];
                    EXPECT_GT(bytes.size(), volumes ? archive::kHeaderSize2 : 100'000u) << left[i];
                }
            }
            progress().Speedbutton1Click();  // "Cerrar"
            EXPECT_FALSE(progress().isVisible());
        }
    }
}

class HeldJobs : public CreationWindows {
protected:
    HeldJobs() {
        jobFiles = &files;
        jobFileSystem = &space;
    }
    HookedFiles files;
    FreeSpace space;
};

// The step gauges move with the table passes, not straight to full; the time left shows a figure
// on its first tick (measured from the start of the blocks) and zeros for a second without bytes.
TEST_F(HeldJobs, StepGaugesAndTimeLeftFollowTheJob) {
    for (int i = 0; i < 300; ++i) writeFile(dir / "in" / ("f" + std::to_string(i)), "x");
    writeFile(dir / "sub/big.bin", noise(65535 * 8, 5));
    const std::string big = (dir / "sub/big.bin").string();
    Gate listing, firstRead, laterRead;
    std::atomic<int> firstOpens{0};
    std::atomic<bool> readOnce{false};
    files.beforeOpen = [&](const std::string&, int nth) {
        if (nth == 1 && ++firstOpens == 151) listing.wait();  // 150 files listed
    };
    files.beforeRead = [&](const std::string& path, std::uint64_t offset) {
        if (!readOnce.exchange(true)) firstRead.wait();
        if (path == big && offset == 3 * 65535) laterRead.wait();
    };
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "in").string(), (dir / "sub").string()});
    fs::create_directories(dir / "out");
    dialogs.expectFile((dir / "out/held.qvr").string());
    // The 1 s timer is driven by hand: the window starts it as always, but a tick a day apart
    // never comes by itself between the steps below, however slowly they run.
    progress().contador->setInterval(24 * 3600 * 1000);
    options().Button2Click();

    ASSERT_TRUE(waitUntil([&] { return listing.reached(); }));
    progress().ACTUALIZA_DATOS();
    EXPECT_EQ(progress().Gauge4->value(), 150 * 100 / 301);
    EXPECT_EQ(progress().Gauge5->value(), 0);
    EXPECT_FALSE(progress().contador->isActive()) << "the time left waits for the blocks";
    listing.open();

    // The blocks begin: the timer starts.
    ASSERT_TRUE(waitUntil([&] { return firstRead.reached() && progress().contador->isActive(); }));
    EXPECT_EQ(progress().Gauge4->value(), 100);
    EXPECT_EQ(progress().Gauge5->value(), 100);
    EXPECT_EQ(progress().Label21->text(), "00:00:00:00");
    firstRead.open();
    // 300 one-byte files and 3 blocks of the big one written; 5 blocks and its empty end remain.
    ASSERT_TRUE(waitUntil([&] { return laterRead.reached() && progress().Label13->text() == "6"; }));
    // The file being read, by its name alone (stored as "sub\big.bin").
    progress().ACTUALIZA_DATOS();
    EXPECT_EQ(progress().Edit1->text(), "big.bin");
    progress().contadorTimer();
    EXPECT_EQ(progress().Label21->text(), "00:00:01:00");  // 327,675 bytes left at 196,905 a tick
    progress().contadorTimer();
    EXPECT_EQ(progress().Label21->text(), "00:00:00:00");  // nothing done since
    laterRead.open();
    ASSERT_TRUE(waitUntil([&] { return progress().finished(); }, 60000));
    EXPECT_EQ(progress().lastResult().state, create::JobState::Finished);
}

// Abort in the disk-full question asks the Cancel button's questions; the log says why the job
// stopped and what became of the archive.
TEST_F(HeldJobs, DiskFullAbortLogsWhyAndAsksToCancel) {
    common::IDI_CAMBIA(common::LANG_ENG);
    writeFile(dir / "in/a.bin", noise(200'000, 6));
    space.free = [] { return std::optional<std::uint64_t>(10); };
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "in").string()});
    fs::create_directories(dir / "out");
    const std::string folder = (dir / "out").string();
    dialogs.expectMessage(Answer::Abort, T(common::msg::COMPR_TEXTO13) + "[\"" + folder + "\"]");
    dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO19));
    dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO21));
    compressTo(dir / "out/full.qvr");
    EXPECT_EQ(progress().lastResult().state, create::JobState::Cancelled);
    EXPECT_EQ(progress().lastResult().error, create::JobError::DiskFull);
    const std::string text = log();
    const auto why = text.find("ERROR: There is not enough space on the disk [\"" + folder + "\"]");
    const auto deleted = text.find(T(create::kUnfinishedDeleted) + "[" + (dir / "out/full.qvr").string() + "]" +
                                   T(create::kUnfinishedDeleted2));
    ASSERT_NE(why, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_EQ(text.find(T(common::msg::COMPR_TEXTO20)), std::string::npos) << "nobody cancelled: the disk was full\n"
                                                                           << text;
    EXPECT_LT(why, deleted);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(progress().Speedbutton1->text().toStdString(), T(common::msg::COMPR_TEXTO18));
    common::IDI_CAMBIA(common::LANG_ESP);
}

TEST_F(CreationWindows, FailedChecksKeepTheWindowOpen) {
    writeFile(dir / "f", "data");
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "f").string()});
    options().RadioButton6->setChecked(true);
    options().Edit1->setText("abc");
    options().Edit2->setText("abc");
    dialogs.expectMessage(Answer::Ok, T(common::msg::COMPR2_TEXTO10));
    options().Button2Click();
    EXPECT_TRUE(options().isVisible());
    EXPECT_FALSE(progress().isVisible());
    EXPECT_EQ(options().PageControl1->currentWidget(), options().TabSheet2);
    EXPECT_TRUE(options().Label11->font().bold());
    // Invisible files with volumes: refused before anything else is asked.
    options().RadioButton5->setChecked(true);
    options().CheckBox2->setChecked(true);
    options().RadioButton2->setChecked(true);
    dialogs.expectMessage(Answer::Ok, T(common::msg::COMPR2_TEXTO7));
    options().Button2Click();
    EXPECT_TRUE(options().isVisible());
}

TEST_F(CreationWindows, SelectionMirrorAndCancel) {
    writeFile(dir / "pick/file.txt", "x");
    fs::create_directories(dir / "pick/folder");
    openOptions();
    options().Button1Click();
    pickInList(dir / "pick", {"file.txt", "folder"});
    selection().Timer1Timer();
    const std::string shown = selection().TntRichEdit1->toPlainText().toStdString();
    EXPECT_NE(shown.find("A-\"" + (dir / "pick/file.txt").string() + "\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("D-\"" + (dir / "pick/folder").string() + "\""), std::string::npos) << shown;
    EXPECT_EQ(selection().TntRichEdit1->blockCount(), 2);
    EXPECT_TRUE(selection().Button2->isEnabled());
    selection().ShellListView1->selectionModel()->clearSelection();
    selection().Timer1Timer();
    EXPECT_FALSE(selection().Button2->isEnabled());
    EXPECT_TRUE(selection().TntRichEdit1->toPlainText().isEmpty());
    EXPECT_EQ(selection().pickedPaths().size(), 2u);  // the list of picked paths stays
    selection().Button1Click();
    EXPECT_TRUE(options().isVisible());

    // Cancelling in mode 2 zeroes the protected count only.
    session.COMP_LISTA_NUMERO = 4;
    session.COMPI_LISTA_NUMERO = 2;
    session.COMPO_LISTA_NUMERO = 3;
    session.COMPO_TAM_TOTAL = 30;
    options().Button4Click();
    selection().Button1Click();
    EXPECT_EQ(session.COMPO_LISTA_NUMERO, 0);
    EXPECT_EQ(session.COMPO_TAM_TOTAL, 0);
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 4);
    EXPECT_EQ(session.COMPI_LISTA_NUMERO, 2);
    EXPECT_TRUE(options().isVisible());
}

// OK hands on what the list shows picked: moving to another folder lets the picks of the folder
// left go at once (the button greys before the mirror's next tick), and a pick there is handed
// on alone.
TEST_F(CreationWindows, OkHandsOnOnlyWhatTheListShowsPicked) {
    writeFile(dir / "first/album/photo.jpg", "p");
    writeFile(dir / "first/keep.txt", "k");
    writeFile(dir / "second/other.txt", "o");
    openOptions();
    options().Button1Click();
    pickInList(dir / "first", {"album"});
    selection().Timer1Timer();
    ASSERT_TRUE(selection().Button2->isEnabled());
    selection().ShellTreeView1->setCurrentIndex(selection().folderTree()->indexOf((dir / "second").string()));
    ASSERT_EQ(selection().listFolder(), (dir / "second").string());
    EXPECT_TRUE(selection().ShellListView1->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(selection().TntRichEdit1->toPlainText().isEmpty());
    EXPECT_FALSE(selection().Button2->isEnabled());
    selection().Button2Click();
    EXPECT_TRUE(selection().isVisible());
    EXPECT_FALSE(search().isVisible());
    selection().Timer1Timer();
    EXPECT_FALSE(selection().Button2->isEnabled());

    pickInList(dir / "second", {"other.txt"});
    selection().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return options().isVisible() && !search().isVisible(); }));
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 1);
    EXPECT_EQ(session.COMP_LISTA_FICHEROS.front(), (dir / "second/other.txt").string());
}

// A name that is not UTF-8, picked in the list, is packed by its bytes: both names that read
// alike are listed, and only the picked one goes into the new archive's list.
TEST_F(CreationWindows, NamesThatAreNotUtf8ArePickedByTheirBytes) {
    const ByteNames names(dir / "odd");
    openOptions();
    options().Button1Click();
    pickInList(names.folder(), {ByteNames::fileName()});
    EXPECT_EQ(selection().folderList()->rowCount(), 2);
    selection().Timer1Timer();
    EXPECT_EQ(selection().pickedPaths(), std::vector<std::string>{names.file()});
    selection().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return options().isVisible() && !search().isVisible(); }));
    ASSERT_EQ(session.COMP_LISTA_NUMERO, 1);
    EXPECT_EQ(session.COMP_LISTA_FICHEROS.front(), names.file());
    EXPECT_EQ(session.COMP_PATH, names.folder() + "/");
}

// Each own-extension filter: its check box right before its edit box, on one line.
TEST_F(CreationWindows, OwnExtensionFiltersSitBeforeTheirEditBoxes) {
    openOptions();
    options().Button1Click();
    ASSERT_TRUE(selection().isVisible());
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QWidget* box = selection().CheckBoxes.at(8 + i);
        const QWidget* edit = selection().Edits.at(i);
        const QRect b(box->mapTo(&selection(), QPoint()), box->size());
        const QRect e(edit->mapTo(&selection(), QPoint()), edit->size());
        EXPECT_LE(std::abs(b.center().y() - e.center().y()), 2);
        EXPECT_LT(b.right(), e.left());
        EXPECT_LE(e.left() - b.right(), 8);  // nothing between them
    }
    selection().Button1Click();
}

TEST_F(CreationWindows, ComingBackKeepsTheChoicesAndTheMainWindowResetsThem) {
    writeFile(dir / "f", "data");
    openOptions();
    options().RadioButton6->setChecked(true);
    options().Edit1->setText("secreto1");
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "f").string()});
    EXPECT_TRUE(options().RadioButton6->isChecked());
    EXPECT_EQ(options().Edit1->text(), "secreto1");
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 1);
    options().Button3Click();  // hides: the main window is back
    EXPECT_TRUE(mainWindow.isVisible());
    openOptions();
    EXPECT_TRUE(options().RadioButton5->isChecked());
    EXPECT_TRUE(options().Edit1->text().isEmpty());
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 0);
    EXPECT_FALSE(options().Button2->isEnabled());
}

TEST_F(CreationWindows, LanguageSwitchRelabelsTheWindows) {
    common::IDI_CAMBIA(common::LANG_ENG);
    EXPECT_EQ(options().Button2->text(), "Compress");
    EXPECT_EQ(options().windowTitle().toStdString(),
              std::string(common::QKD_VERSION_TEXTO) + " - " + std::string(common::DT(349)));
    EXPECT_EQ(progress().Speedbutton2->text().toStdString(), std::string(common::DT(418)));
    EXPECT_EQ(search().Memo1->toPlainText().toStdString(), std::string(common::DT(405)));
    EXPECT_EQ(selection().Button2->text().toStdString(), std::string(common::DT(395)));
    options().ComboBox2->setCurrentIndex(3);
    common::IDI_CAMBIA(common::LANG_JAP);
    ASSERT_EQ(options().ComboBox2->count(), 5);
    EXPECT_EQ(options().ComboBox2->currentIndex(), 0);
    EXPECT_EQ(options().ComboBox2->itemText(0).toStdString(), std::string(common::DT(508)));
    EXPECT_EQ(options().Label20->text().toStdString(), std::string("(").append(common::DT(371)).append(")"));
    common::IDI_CAMBIA(common::LANG_ESP);
}

}  // namespace
}  // namespace quindrell::testing
