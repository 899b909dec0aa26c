// The repair windows driven offscreen through the program as it starts: the main window's
// Yorvizador button, the start window, the check window with its request and repair buttons, and
// the answer window, with scripted dialogs.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "gui/app/frame_fixture.h"
#include "gui/repair/answer_window.h"
#include "gui/repair/repair_check_window.h"
#include "gui/repair/repair_windows.h"
#include "gui/repair/start_window.h"
#include "support/archive_maker.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

std::string text(QLabel* l) { return l->text().toStdString(); }
std::string text(QPushButton* b) { return b->text().toStdString(); }

// Splits the log at line ends. An empty log gives one empty line, not an empty list, so back() can
// be used on the result.
std::vector<std::string> logLines(QPlainTextEdit* edit) {
    std::vector<std::string> out;
    const QStringList lines = edit->toPlainText().split('\n');
    for (const QString& l : lines) out.push_back(l.toStdString());
    return out;
}

// Each test starts with the program running on its main window and an intact archive on disk, from
// which the damaged copies are made.
class RepairWindowsTest : public FrameFixture {
protected:
    // The settings file has to be written before the program starts, because it is read at the
    // start.
    void SetUp() override {
        writeQuietSettings();
        startProgram();
        finishStartup();
        ArchiveRequest r;
        // The noise fills exactly six blocks of 65535 bytes, numbers 0 to 5, which the tests name
        // when they choose what to damage. The second file takes 200000 / 65535, so four more.
        r.normal = {{"a.bin", noiseBytes(6 * 65535, 1)}, {"b.txt", std::string(200000, 'b')}};
        pristine_ = makeArchive(dir.path(), "photos.qvr", r).at(0);
        good_ = readFile(pristine_);
    }

    gui::RepairWindows& windows() { return program->repairWindows(); }
    gui::Tyorvif1& start() { return windows().yorvif1(); }
    gui::Tyorvcheckf& check() { return windows().yorvcheckf(); }
    gui::Tyorvizrecf& answer() { return windows().yorvizrecf(); }

    // Finds a byte of block k in the file by reading the archive's block table and going ten bytes
    // past the recorded position. A k beyond the table throws from at().
    std::uint64_t blockAt(const fs::path& file, std::size_t k) {
        archive::TQVR q;
        {
            archive::ArchiveSession s;
            const std::string b = readFile(file);
            common::MemorySource src(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
            extract::readArchiveForRepair(s, src, file.string());
            // Copied out because the session, and the bytes it was read from, end with this scope.
            q = s.QVR;
        }
        return static_cast<std::uint64_t>(q.TABLA_BLOQUES.at(k).POSICION) + 10;
    }

    // Changes one byte in each listed block. The length stays the same, so positions read from the
    // intact archive hold for the copy too. A block listed twice would get its byte back, since
    // the same XOR applied twice cancels out.
    fs::path damagedCopy(const std::string& name, std::initializer_list<std::size_t> blocks) {
        std::string b = good_;
        for (std::size_t k : blocks) b[blockAt(pristine_, k)] ^= 0x33;
        writeFile(dir.path() / name, b);
        return dir.path() / name;
    }

    // Checks `archive` through the main window's Yorvizador button and the start window.
    void checkThroughStart(const fs::path& archive) {
        main().Button3Click();
        ASSERT_TRUE(start().isVisible());
        ASSERT_FALSE(main().isVisible());
        dialogs.expectFile(archive.string());
        // Choosing the file opens the check window and starts the check, which goes on after this
        // call returns. Callers wait with checkEnded() or, as the Escape test does, act while it
        // runs.
        start().Button2Click();
        ASSERT_TRUE(check().isVisible());
        ASSERT_FALSE(start().isVisible());
        ASSERT_FALSE(main().isVisible());
    }

    // Waits for both signs, the work being over and Button2 being disabled, so that the controls
    // are read after the window has dealt with the end. Gives up with false after 30 seconds.
    bool checkEnded() {
        return waitUntil([&] { return !check().busy() && !check().Button2->isEnabled(); }, 30000);
    }

    fs::path pristine_;
    // The bytes of the intact archive: the source of each damaged copy and the result that a
    // repair must reproduce.
    std::string good_;
};

TEST_F(RepairWindowsTest, IntactArchive) {
    checkThroughStart(pristine_);
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(text(check().Label16), common::DT(common::msg::YORCH_TEXTO29));
    // With nothing damaged there is nothing to request or to repair, so both buttons stay
    // disabled.
    EXPECT_FALSE(check().Button3->isEnabled());
    EXPECT_FALSE(check().Button4->isEnabled());
    EXPECT_EQ(text(check().Button1), common::DT(common::msg::YORCH_TEXTO26));
    EXPECT_EQ(text(check().Label8), ".QVR");
    EXPECT_EQ(text(check().Label11), "v1.0");
    EXPECT_EQ(check().Gauge1->value(), 100);
    const auto log = logLines(check().RichEdit1);
    // The lines are checked from the end, and the subtractions below are unsigned, so a shorter
    // log must stop the test here.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], common::DT(common::msg::YORCH_TEXTO25));
    EXPECT_EQ(log[log.size() - 2], common::DT(common::msg::YORCH_TEXTO27));
    EXPECT_EQ(log[log.size() - 1], common::DT(common::msg::YORCH_TEXTO28));
    // Closing shows the main window again.
    check().Button1Click();
    EXPECT_FALSE(check().isVisible());
    EXPECT_TRUE(main().isVisible());
}

TEST_F(RepairWindowsTest, DamagedArchiveRequestAnswerAndRepair) {
    const fs::path damaged = damagedCopy("photos-d.qvr", {1, 4});
    // Kept to show at the end that the repair wrote a new file and left the damaged one as it was.
    const std::string bad = readFile(damaged);
    checkThroughStart(damaged);
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(text(check().Label16), common::DT(common::msg::YORCH_TEXTO33));
    EXPECT_TRUE(check().Button3->isEnabled());
    EXPECT_TRUE(check().Button4->isEnabled());
    // The share is counted in blocks: 2 / 11 is 18.18 %, shown as 18.
    EXPECT_EQ(text(check().Label17), "2 (18%)");  // 2 of 11 blocks

    // The request: the proposed name, then the information box.
    const fs::path tvz = dir.path() / "photos-d.tvz";
    dialogs.expectFile(tvz.string());
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::YORCH_TEXTO14)));
    check().Button3Click();
    ASSERT_EQ(dialogs.fileRequests().back().presetName, "photos-d.tvz");
    // The request is proposed beside the archive, under the archive's name with the extension
    // changed.
    EXPECT_EQ(dialogs.fileRequests().back().folder, dir.path().string());
    ASSERT_TRUE(fs::exists(tvz));
    check().Button1Click();

    // The answer, from the start window's second road.
    main().Button3Click();
    dialogs.expectFile(tvz.string());
    start().Button3Click();
    ASSERT_TRUE(answer().isVisible());
    EXPECT_EQ(answer().Edit1->text().toStdString(), tvz.string());
    // There is no answer to save until a copy of the archive has been accepted.
    EXPECT_FALSE(answer().Button3->isEnabled());
    // The intact archive plays the part of the other person's good copy. Checking it takes time,
    // hence the wait after the click.
    dialogs.expectFile(pristine_.string());
    answer().Button4Click();
    ASSERT_TRUE(waitUntil([&] { return !answer().busy() && !answer().Button2->isEnabled(); }, 30000));
    EXPECT_EQ(text(answer().Label16), common::DT(common::msg::YORVREC_TEXTO19));
    EXPECT_TRUE(answer().Button3->isEnabled());
    const fs::path tvq = dir.path() / "photos-d.tvq";
    dialogs.expectFile(tvq.string());
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::YORVREC_TEXTO15)));
    answer().Button3Click();
    EXPECT_EQ(dialogs.fileRequests().back().presetName, "photos-d.tvq");
    // Once the answer is written the button is disabled again.
    EXPECT_FALSE(answer().Button3->isEnabled());
    answer().Button1Click();
    EXPECT_TRUE(main().isVisible());

    // The repair: the answer, the proposed name, and the rebuild on its thread.
    checkThroughStart(damaged);
    ASSERT_TRUE(checkEnded());
    const fs::path fixed = dir.path() / "photos-d.FIX.qvr";
    // Two file dialogs follow each other: the first opens the answer, the second names the
    // repaired archive. Their order here must match the order in which the window asks.
    dialogs.expectFile(tvq.string());
    dialogs.expectFile(fixed.string());
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::YORCH_TEXTO23)));
    check().Button4Click();
    EXPECT_EQ(dialogs.fileRequests().back().presetName, "photos-d.FIX.qvr");
    EXPECT_EQ(dialogs.fileRequests().back().title, common::DT(common::msg::YORCH_TEXTO19));
    // The click returns while the rebuild is still running. The closing box comes at its end, so
    // the wait also covers the scripted answers; the new file is read after both.
    ASSERT_TRUE(waitUntil([&] { return !check().busy() && dialogs.allAnswered(); }, 30000));
    // The result must equal the intact archive byte for byte, not just open.
    EXPECT_EQ(readFile(fixed), good_);
    EXPECT_EQ(readFile(damaged), bad);
}

TEST_F(RepairWindowsTest, CostlyArchiveAndWrongAnswers) {
    // Four of the six noise blocks: far more than 35 % of the file.
    const fs::path damaged = damagedCopy("costly.qvr", {0, 1, 2, 3});
    checkThroughStart(damaged);
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(text(check().Label16), common::DT(common::msg::YORCH_TEXTO34));
    EXPECT_EQ(logLines(check().RichEdit1).back(), common::DT(common::msg::YORCH_TEXTO35));
    // A high cost changes the advice but does not forbid the repair.
    EXPECT_TRUE(check().Button4->isEnabled());
    // Not an answer at all.
    writeFile(dir.path() / "junk.tvq", std::string(300, 'j'));
    dialogs.expectFile((dir.path() / "junk.tvq").string());
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::YORCH_TEXTO16)));
    check().Button4Click();
    EXPECT_TRUE(dialogs.allAnswered());
}

TEST_F(RepairWindowsTest, CancelledCheckAndEscape) {
    ArchiveRequest r;
    // 48 million bytes keep the check running when the key arrives. With a small archive it could
    // have ended first, and the first Escape would close the window.
    r.normal = {{"big.bin", noiseBytes(48'000'000, 9)}};
    const fs::path big = makeArchive(dir.path(), "big.qvr", r).at(0);
    checkThroughStart(big);
    // Escape while the check runs cancels it; a second Escape closes the window.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&check(), &esc);
    // Tested right after the key without waiting: the cancel must have stopped the work by the
    // time the event has been handled.
    EXPECT_FALSE(check().busy());
    EXPECT_TRUE(check().CANCELADO);
    EXPECT_EQ(logLines(check().RichEdit1).back(), common::DT(common::msg::YORCH_TEXTO10));
    // A cancelled check knows too little for a request or a repair, so those buttons are disabled
    // along with the cancel button, and Button1 has the caption it has after a full check.
    EXPECT_FALSE(check().Button2->isEnabled());
    EXPECT_FALSE(check().Button3->isEnabled());
    EXPECT_FALSE(check().Button4->isEnabled());
    EXPECT_EQ(text(check().Button1), common::DT(common::msg::YORCH_TEXTO26));
    QCoreApplication::sendEvent(&check(), &esc);
    EXPECT_FALSE(check().isVisible());
    EXPECT_TRUE(main().isVisible());
}

// The copy given to the answer window must be the same archive and intact. Each case expects its
// own status and its own last log line.
TEST_F(RepairWindowsTest, AnswerWindowRefusesOtherAndDamagedCopies) {
    const fs::path damaged = damagedCopy("d.qvr", {2});
    repair::TTVZ request;
    {
        // The request is made without windows, from a check run directly. wait() must come before
        // the blocks are read, and the scope ends the check before the answer window is used.
        repair::RepairCheck c(damaged.string(), repair::CheckMode::Damaged);
        c.wait();
        request = repair::requestFor(c.session().QVR, c.blocks());
        ASSERT_EQ(repair::SALVAR_ARCHIVO((dir.path() / "d.tvz").string(), request, {}), repair::WriteResult::Written);
    }
    ArchiveRequest other;
    other.normal = {{"o.txt", "other"}};
    const fs::path otherArchive = makeArchive(dir.path(), "other.qvr", other).at(0);
    // The first copy is another archive. The second is the right one with block 5 damaged, and it
    // is refused although the request asks for block 2: any damage found rules a copy out.
    struct Case {
        fs::path copy;
        common::MessageId status;
        common::MessageId last;
    } cases[] = {{otherArchive, common::msg::YORVREC_TEXTO2, common::msg::YORVREC_TEXTO8},
                 {damagedCopy("d2.qvr", {5}), common::msg::YORVREC_TEXTO21, common::msg::YORVREC_TEXTO20}};
    main().Button3Click();
    dialogs.expectFile((dir.path() / "d.tvz").string());
    start().Button3Click();
    ASSERT_TRUE(answer().isVisible());
    EXPECT_EQ(logLines(answer().RichEdit1).back(), common::DT(common::msg::YORVREC_TEXTO16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy.string());
        dialogs.expectFile(c.copy.string());
        answer().Button4Click();
        ASSERT_TRUE(waitUntil([&] { return !answer().busy() && !answer().Button2->isEnabled(); }, 30000));
        EXPECT_EQ(text(answer().Label16), common::DT(c.status));
        EXPECT_EQ(logLines(answer().RichEdit1).back(), common::DT(c.last));
        // The button must stay enabled after a refusal so that another copy can be tried; the
        // second round of this loop depends on it.
        EXPECT_TRUE(answer().Button4->isEnabled());
        EXPECT_FALSE(answer().Button3->isEnabled());
        EXPECT_EQ(text(answer().Button1), common::DT(common::msg::YORVREC_TEXTO6));
    }
    // A request that cannot be read is refused by the start window.
    answer().Button1Click();
    writeFile(dir.path() / "bad.tvz", "TVZFS");
    // The start window is opened from the main window, so the answer window had to be closed
    // first.
    main().Button3Click();
    dialogs.expectFile((dir.path() / "bad.tvz").string());
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::YOR_TEXTO2)));
    start().Button3Click();
    // A request that cannot be read stops at the box, before the answer window opens.
    EXPECT_FALSE(answer().isVisible());
}

TEST_F(RepairWindowsTest, VolumeShowsItsKindAndNumber) {
    ArchiveRequest r;
    r.normal = {{"a.bin", noiseBytes(300000, 4)}};
    // 300000 bytes against 120000 make more than one volume, and the test needs the second.
    r.volumeLimit = 120000;
    const auto volumes = makeArchive(dir.path(), "set.qvr", r);
    ASSERT_GE(volumes.size(), 2u);
    // A later volume can be checked by itself. Index 1 in the list is volume 2, the number
    // expected in Label9.
    checkThroughStart(volumes[1]);
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(text(check().Label8), ".QVR Multi.");
    EXPECT_EQ(text(check().Label9), "2");
    EXPECT_EQ(text(check().Label16), common::DT(common::msg::YORCH_TEXTO29));
}

// A request named on the command line opens the answer window in place of the main window.
TEST_F(RepairWindowsTest, RequestOnTheCommandLine) {
    const fs::path damaged = damagedCopy("cl.qvr", {3});
    const fs::path tvz = dir.path() / "cl.tvz";
    {
        // Waits for the check to end before its blocks are used, then writes the request that the
        // new program start will be given.
        repair::RepairCheck c(damaged.string(), repair::CheckMode::Damaged);
        c.wait();
        repair::TTVZ request = repair::requestFor(c.session().QVR, c.blocks());
        ASSERT_EQ(repair::SALVAR_ARCHIVO(tvz.string(), request, {}), repair::WriteResult::Written);
    }
    // SetUp has already started a program with no arguments. It must be gone before another is
    // started, and from then on answer() and main() refer to the new one.
    program.reset();
    startProgram({tvz.string()});
    finishStartup();
    EXPECT_TRUE(answer().isVisible());
    EXPECT_FALSE(main().isVisible());
    EXPECT_EQ(answer().FICHERO_TVZ, tvz.string());
    // Block numbers in a request count from 0, so damage in block 3 is listed as 3.
    EXPECT_EQ(answer().TVZ.indexes, (std::vector<std::uint32_t>{3}));
}

}  // namespace
}  // namespace quindrell::testing
