// Files reaching the program through the main window: the command line (with and without an
// extraction switch), the Extract button, and the routes that end in other windows.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <random>

#include "gui/app/wait_window.h"
#include "core/create/compression_job.h"
#include "gui/extract/archive_window.h"
#include "gui/extract/extract_windows.h"
#include "frame_fixture.h"
#include "gui/platform/qt_dialogs.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

// A small single archive made by the creation engine.
std::string makeArchive(const fs::path& folder, const std::string& name, std::int64_t volumeLimit = 0) {
    // A fixed seed gives the same bytes on each run. Random bytes hardly compress, so the archive
    // stays near 200000 bytes and a limit of 140000 gives two volumes.
    std::mt19937 rng(7);
    std::string data(200000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const fs::path input = folder / "payload.bin";
    writeFile(input, data);
    create::JobSettings settings;
    settings.outputName = (folder / name).string();
    // With the default limit of 0 the settings keep their own output kind and the result is a
    // single archive.
    if (volumeLimit > 0) {
        settings.kind = create::OutputKind::Volumes;
        settings.volumeLimit = volumeLimit;
    }
    settings.workers = 2;
    // The path to read from, then the name the file gets inside the archive.
    settings.normal.files.push_back({input.string(), "payload.bin"});
    // No answer is scripted, since none should be needed. It is declared before the job, so it is
    // still there while the job runs.
    ScriptedDialogs quiet;
    create::JobServices services;
    services.dialogs = &quiet;
    create::CompressionJob job(std::move(settings), services);
    job.start();
    // The result is read only after the job has ended.
    job.wait();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(job.result().state, create::JobState::Finished);
    // For volumes this is the first one. After a failure without outputs it is an empty name.
    return job.result().outputs.empty() ? std::string() : job.result().outputs.front();
}

// Counts the calls and answers a listing with listResult, so foreign archives can be tested with
// files that hold no archive at all.
struct FakeArchiveWindow final : gui::ArchiveWindowPort {
    QWidget window;
    int refreshed = 0;
    int notesCleared = 0;
    bool listResult = true;
    bool waitShownWhileListing = false;
    gui::Tesperarf* wait = nullptr;
    std::vector<std::string> listed;
    QWidget* widget() override { return &window; }
    void clearNotes() override { ++notesCleared; }
    void ACTUALIZA() override { ++refreshed; }
    bool FUN_DESCOMPRIMIR_ZIP_RAR(const std::string& name) override {
        listed.push_back(name);
        // Sampled during the call, since the wait window is hidden again once the start-up is
        // over. Without a wait window set it stays false.
        waitShownWhileListing = wait && wait->isVisible();
        return listResult;
    }
};

// Returns the result a test sets: 0 accepts the request file, 1 and 2 lead to the two messages.
struct FakeRequestWindow final : gui::RequestWindowPort {
    QWidget window;
    int result = 0;
    std::string stored;
    QWidget* widget() override { return &window; }
    int CHEQUEAR_TVZ(const std::string&) override { return result; }
    void setFicheroTvz(const std::string& name) override { stored = name; }
};

// Notes when a window is shown.
struct ShowSpy final : QObject {
    explicit ShowSpy(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) shown = true;
        // Not consumed: the window gets its events as if nobody watched.
        return false;
    }
    bool shown = false;
};

// Unlike the fixture of the main window tests, this one does not start the program: each test
// needs its own arguments and has to put its fakes in before the start-up timer opens the file.
// Spanish is set because some messages are compared as literal text.
class Opening : public FrameFixture {
protected:
    void SetUp() override { writeQuietSettings(common::LANG_ESP); }
};

TEST_F(Opening, ExtractionSwitchOpensTheArchiveNamedSecond) {
    const std::string first = makeArchive(dir.path(), "set with spaces.qvr", 140000);
    ASSERT_EQ(fs::path(first).filename(), "set with spaces.0001.qvr");
    // Each switch gets a program of its own with the same archive and has to give the same result.
    for (const char* sw : {"-X", "-Z", "-R", "-Y"}) {
        SCOPED_TRACE(sw);
        startProgram({sw, first});
        EXPECT_EQ(program->services().commandLine.file, first);
        FakeArchiveWindow archive;
        // Between the start and the end of start-up: the file is opened by the timer, and by then
        // the fake has to be in place.
        main().setArchiveWindow(&archive);
        finishStartup();
        EXPECT_EQ(program->session().QVR.NOMBRE, first);
        EXPECT_EQ(program->session().NUM_PARTES, 2);  // both volumes, without a dialog
        EXPECT_EQ(archive.refreshed, 1);
        EXPECT_TRUE(archive.window.isVisible());
        EXPECT_FALSE(main().isVisible());
        archive.window.hide();
        // Ends this program before its fake goes out of scope and before the next round starts
        // another.
        program.reset();
    }
    EXPECT_TRUE(dialogs.asked().empty());
    EXPECT_TRUE(dialogs.fileRequests().empty());
}

// The name comes without a switch and no fake is set, so the file goes through the real reader
// into the real archive window.
TEST_F(Opening, CommandLineReadsTheArchiveEvenWithoutTheArchiveWindow) {
    const std::string archive = makeArchive(dir.path(), "single.qvr");
    startProgram({archive});
    finishStartup();
    EXPECT_EQ(program->session().QVR.NOMBRE, archive);
    EXPECT_EQ(program->session().TIPO_ARCHIVO, archive::ArchiveKind::Own);
    EXPECT_EQ(program->session().FICHEROS.size(), 1u);
    // The archive window that the program registers shows it in place of the main window.
    EXPECT_TRUE(program->extractWindows().descomprimirf().isVisible());
    EXPECT_FALSE(main().isVisible());
}

TEST_F(Opening, CommandLineIgnoresMissingFilesAndUnroutedExtensions) {
    writeFile(dir / "image.iso", "x");
    // A missing file, an existing one of a kind the command line does not route, a folder, and two
    // switches with no file name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {(dir / "missing.qvr").string()}, {(dir / "image.iso").string()}, {dir.path().string()}, {"-F"}, {"-X"}}) {
        startProgram(args);
        FakeArchiveWindow archive;
        main().setArchiveWindow(&archive);
        finishStartup();
        // Checks both routes: listed would grow for a foreign archive, refreshed for one of the
        // program's own format.
        EXPECT_TRUE(archive.listed.empty());
        EXPECT_EQ(archive.refreshed, 0);
        program.reset();
    }
}

TEST_F(Opening, ExtractButtonOpensTheChosenArchive) {
    const std::string archive = makeArchive(dir.path(), "chosen.qvr");
    startProgram();
    finishStartup();
    FakeArchiveWindow window;
    main().setArchiveWindow(&window);
    dialogs.expectFile(archive);
    main().Button2->click();
    EXPECT_EQ(window.notesCleared, 1);
    EXPECT_EQ(window.refreshed, 1);
    EXPECT_TRUE(window.window.isVisible());
    EXPECT_FALSE(main().isVisible());
    EXPECT_EQ(program->session().QVR.NOMBRE, archive);

    // A file of no known extension takes the own-format route too; the reader reports it.
    window.window.hide();
    main().show();
    writeFile(dir / "notes.txt", std::string(500, 'n'));
    dialogs.expectFile((dir / "notes.txt").string());
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0001)));
    main().MenuItem6->trigger();
    // Still 1 from the first archive: the file that could not be read did not reach the archive
    // window.
    EXPECT_EQ(window.refreshed, 1);
    EXPECT_TRUE(main().isVisible());
}

TEST_F(Opening, ForeignArchivesAreListedBehindTheWaitWindow) {
    writeFile(dir / "a.tar.gz", "x");
    startProgram({(dir / "a.tar.gz").string()});
    FakeArchiveWindow window;
    // Set only now, because the wait window exists once the program has been made.
    window.wait = &program->esperarf();
    main().setArchiveWindow(&window);
    finishStartup();
    EXPECT_EQ(window.listed, std::vector<std::string>{(dir / "a.tar.gz").string()});
    EXPECT_TRUE(window.waitShownWhileListing);
    EXPECT_FALSE(program->esperarf().isVisible());
    EXPECT_TRUE(window.window.isVisible());
    EXPECT_EQ(window.refreshed, 1);
    window.window.hide();
    main().show();

    // Not listed: back to the main window. The Extract button routes .iso here as well.
    window.listResult = false;
    writeFile(dir / "disc.ISO", "x");
    dialogs.expectFile((dir / "disc.ISO").string());
    main().Button2->click();
    EXPECT_EQ(window.listed.size(), 2u);
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(window.window.isVisible());
    EXPECT_EQ(window.refreshed, 1);
}

// A file named as an archive that is none: its error box is never left under the wait window,
// which stays on top. The wait window is hidden before the box opens.
TEST_F(Opening, AnErrorWhileListingIsNotLeftUnderTheWaitWindow) {
    for (const char* name : {"notes.zip", "notes.tar"}) {
        SCOPED_TRACE(name);
        writeFile(dir / name, "Just some notes, not an archive.\n");
        // Real message boxes instead of scripted ones, since the question is which windows are
        // visible at the same moment.
        gui::QtDialogs boxes;
        bool seen = false;
        bool waitShownWithTheBox = false;
        // A box blocks the code that opened it but runs its own event loop, in which this timer
        // goes on. So the timer can look at the box and close it; otherwise the test would hang.
        QTimer look;
        look.setInterval(5);
        QObject::connect(&look, &QTimer::timeout, [&] {
            // Empty until startProgram has made the program.
            if (!program) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || seen) continue;
                seen = true;
                // Noted before the box is closed, as the state afterwards would say nothing.
                waitShownWithTheBox = program->esperarf().isVisible();
                EXPECT_FALSE(box->text().isEmpty());
                box->reject();
            }
        });
        look.start();
        startProgram({(dir / name).string()}, [&](gui::FrameServices& s) { s.dialogs = &boxes; });
        // Proves that the wait window was shown at all; without that, its absence behind the box
        // would mean nothing.
        ShowSpy waitShown(&program->esperarf());
        finishStartup();
        ASSERT_TRUE(waitUntil([&] { return seen && main().isVisible(); }));
        EXPECT_TRUE(waitShown.shown);
        EXPECT_FALSE(waitShownWithTheBox);
        EXPECT_FALSE(program->esperarf().isVisible());
        endProgram();
    }
}

TEST_F(Opening, RequestFilesGoToTheAnswerWindow) {
    const std::string request = (dir / "damaged copy.tvz").string();
    writeFile(request, "x");
    struct Case {
        int result;
        std::string message;
    } cases[] = {{1, "El fichero \"" + request + "\" no se puede abrir o no es un formato TVZ válido."},
                 {2, "El fichero \"" + request + "\" no tiene información de reparación. ¿El fichero no estaba dañado?."},
                 {0, ""}};
    // The program is started anew for each result, while the scripted dialogs are shared. So the
    // newest message is the one compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        startProgram({request});
        FakeRequestWindow window;
        window.result = c.result;
        main().setRequestWindow(&window);
        // Result 0 scripts no answer, as no box is expected then.
        if (!c.message.empty()) dialogs.expectMessage(Answer::Ok);
        finishStartup();
        if (!c.message.empty()) {
            EXPECT_EQ(dialogs.asked().back().text, c.message);
            EXPECT_TRUE(main().isVisible());
            EXPECT_FALSE(window.window.isVisible());
        } else {
            // The name is handed over when the request was accepted, blank included, and the
            // answer window takes the place of the main one.
            EXPECT_EQ(window.stored, request);
            EXPECT_TRUE(window.window.isVisible());
            EXPECT_FALSE(main().isVisible());
        }
        program.reset();
    }
}

}  // namespace
}  // namespace quindrell::testing
