// The update check against a local HTTP server: the answers the window shows, the ones it does not
// trust, a server that never answers or is not there, the link, and the check at start-up.

#include <QLabel>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <sys/resource.h>

#include "../app/frame_fixture.h"
#include "gui/app/update_window.h"
#include "gui/http_server.h"
#include "gui/platform/qt_http.h"

namespace quindrell::testing {
namespace {

using gui::Tupdatef;

class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ENG);
        services.dialogs = &dialogs;
        services.launcher = &launcher;
        services.http = &http;
        services.webServer = server.base();
        window = std::make_unique<Tupdatef>(services);
    }
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(dialogs.allAnswered());
    }
    // Shows the window and waits until its request has been answered and shown.
    void showAndWait() {
        bool answered = false;
        auto c = QObject::connect(window.get(), &Tupdatef::answered, [&] { answered = true; });
        window->show();
        ASSERT_TRUE(waitUntil([&] { return answered; }, 8000));
        QObject::disconnect(c);
    }
    std::string latest() const { return window->Panel2->text().toStdString(); }
    std::string note() const { return window->Label3->text().toStdString(); }
    bool linkShown() const { return window->Label4->isVisibleTo(window.get()); }

    LocalHttpServer server;
    gui::QtHttpClient http{std::chrono::milliseconds(1500)};
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    gui::FrameServices services;
    std::unique_ptr<Tupdatef> window;
};

std::string english(int n) { return std::string(common::messageOf(common::LANG_ENG, n)); }

TEST_F(UpdateWindow, ShowsWhatTheServerAnswers) {
    const struct {
        QByteArray body;
        const char* status;
        std::string latest, note;
        bool link;
        std::string address;
    } cases[] = {
        {"0201https://dl.example/q\r\n", "200 OK", "v2.1", english(71), true, "https://dl.example/q"},
        {"0200https://dl.example/q", "200 OK", "v2.0", english(73), false, "https://dl.example/q"},
        {"0199https://dl.example/q", "200 OK", "v1.99", english(73), false, "https://dl.example/q"},
        {"0300", "200 OK", "v3.0", english(71), true, ""},
        // Not an answer: nothing is taken for a version, and the box stays empty.
        {"AB01https://dl.example/q", "200 OK", "", english(1701), false, ""},
        {"", "200 OK", "", english(1701), false, ""},
        {"<html>busy</html>", "200 OK", "", english(1701), false, ""},
        {"0201https://dl.example/q", "503 Service Unavailable", "", english(1701), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString() + " " + c.status);
        window = std::make_unique<Tupdatef>(services);
        server.answer(c.body, c.status);
        showAndWait();
        EXPECT_EQ(window->Panel1->text(), "v2.0");
        EXPECT_EQ(latest(), c.latest);
        EXPECT_EQ(note(), c.note);
        EXPECT_EQ(linkShown(), c.link);
        EXPECT_EQ(window->URL_DESCARGA, c.address);
    }
    EXPECT_EQ(server.requests, 8);
}

TEST_F(UpdateWindow, AFailedRepeatKeepsTheGoodAnswer) {
    server.answer("0203https://dl.example/new");
    showAndWait();
    ASSERT_EQ(latest(), "v2.3");

    for (const QByteArray& bad : {QByteArray("garbage"), QByteArray()}) {
        server.answer(bad);
        window->hide();
        showAndWait();
        EXPECT_EQ(latest(), "v2.3");
        EXPECT_TRUE(linkShown());
        EXPECT_EQ(note(), english(71));
        EXPECT_EQ(window->URL_DESCARGA, "https://dl.example/new");
    }
    // The link still opens the good address.
    window->Label4Click();
    ASSERT_EQ(launcher.calls().size(), 1u);
    EXPECT_EQ(launcher.calls()[0].program, "xdg-open");
    EXPECT_EQ(launcher.calls()[0].args, std::vector<std::string>{"https://dl.example/new"});
}

TEST_F(UpdateWindow, OnlyHttpAddressesAreOpened) {
    for (const char* address : {"file:///etc/passwd", "-x", "--help", "javascript:alert(1)", "http://"}) {
        SCOPED_TRACE(address);
        window = std::make_unique<Tupdatef>(services);
        server.answer(QByteArray("0300") + address);
        showAndWait();
        EXPECT_EQ(latest(), "v3.0");
        ::testing::internal::CaptureStderr();
        window->Label4Click();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string(common::messageOf(common::LANG_ENG, 1702)) + address), std::string::npos) << log;
    }
    EXPECT_TRUE(launcher.calls().empty());

    // An empty address has no page to open, and nothing is logged.
    window = std::make_unique<Tupdatef>(services);
    server.answer("0300");
    showAndWait();
    ::testing::internal::CaptureStderr();
    window->Label4Click();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(launcher.calls().empty());
}

TEST_F(UpdateWindow, ASilentServerTimesOutWhileTheWindowStaysUsable) {
    server.answer("0205https://dl.example/q");
    showAndWait();
    ASSERT_EQ(latest(), "v2.5");

    server.reply.clear();  // accepts and never answers
    window->hide();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->requestRunning(); }));
    // The window answers its controls while the request waits.
    window->Button1->click();
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_TRUE(window->requestRunning());
    ASSERT_TRUE(waitUntil([&] { return !window->requestRunning(); }, 8000));
    QCoreApplication::processEvents();
    EXPECT_EQ(latest(), "v2.5");
    EXPECT_TRUE(linkShown());
}

// An answer that never ends, in its body or in its head, or whose head holds a header line of a
// megabyte, is a failure: the window reports it within 6 s (the client's limit is 5 s), however
// fast the server sends, and the process's memory stays under 100 MB.
TEST_F(UpdateWindow, AFloodingAnswerIsAFailureInTimeWithBoundedMemory) {
    gui::QtHttpClient fiveSeconds{std::chrono::seconds(5)};
    services.http = &fiveSeconds;
    const QByteArray megabyte(1 << 20, 'h');
    const struct {
        const char* what;
        std::function<void()> serve;
    } cases[] = {
        {"an endless body", [&] { server.answerEndlessly(QByteArray(65536, '0')); }},
        {"an endless header line", [&] { server.answerWithEndlessHeader(QByteArray(65536, 'h')); }},
        {"a header line of a megabyte",
         [&] { server.answer("0203http://x.example/down\n", ("200 OK\r\nX-Long: " + megabyte).constData()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window = std::make_unique<Tupdatef>(services);
        c.serve();
        QElapsedTimer timer;
        timer.start();
        showAndWait();
        EXPECT_LT(timer.elapsed(), 6000);
        EXPECT_EQ(latest(), "");
        EXPECT_EQ(note(), english(1701));
        EXPECT_FALSE(linkShown());
    }
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident KiB";
    window.reset();
}

TEST_F(UpdateWindow, NoServerAtAll) {
    server.close();
    showAndWait();
    EXPECT_EQ(latest(), "");
    EXPECT_EQ(note(), english(1701));
    EXPECT_FALSE(linkShown());
    EXPECT_TRUE(dialogs.asked().empty());
}

// An HTTP client that answers from a fixed body and counts the requests.
class CountingHttp final : public platform::HttpClient {
public:
    std::optional<std::string> get(const std::string& url, std::size_t, std::stop_token) override {
        last = url;
        ++calls;
        return body;
    }
    std::optional<std::string> body;
    std::atomic<int> calls{0};
    std::string last;
};

class StartupCheck : public FrameFixture {
protected:
    gui::Program& start(bool check) {
        writeFile(settingsFile(), std::string("[GENERAL]\nIDIOMA=1\nIDIOMA2=1\n[INTERFACE]\nBUSCAR_VERSIONES=") +
                                      (check ? "1" : "0") + "\n");
        return startProgram({}, [this](gui::FrameServices& s) { s.http = &http; });
    }
    CountingHttp http;
};

TEST_F(StartupCheck, OffUnlessTheSettingSaysSo) {
    http.body = "0201https://dl.example/q";
    start(false);
    finishStartup();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(http.calls, 0);
    EXPECT_FALSE(program->updatef().isVisible());
}

TEST_F(StartupCheck, ANewerVersionOpensTheWindow) {
    http.body = "0201https://dl.example/q";
    start(true);
    finishStartup();
    Tupdatef& u = program->updatef();
    ASSERT_TRUE(waitUntil([&] { return u.isVisible() && http.calls >= 2 && !u.requestRunning(); }));
    EXPECT_EQ(http.last, std::string(gui::DEFAULT_WEB_SERVER) + "/quindrell/update_ver.php");
    EXPECT_EQ(u.Panel2->text(), "v2.1");
    EXPECT_TRUE(u.Label4->isVisible());
    EXPECT_EQ(u.Label4->toolTip(), "https://dl.example/q");
}

TEST_F(StartupCheck, NothingWhenTheServerFailsOrIsNotNewer) {
    for (const std::optional<std::string>& body : {std::optional<std::string>{}, std::optional<std::string>{"0200x"}}) {
        http.body = body;
        http.calls = 0;
        start(true);
        finishStartup();
        ASSERT_TRUE(waitUntil([&] { return http.calls == 1 && !program->updatef().requestRunning(); }));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(program->updatef().isVisible());
        EXPECT_TRUE(main().isVisible());
        endProgram();
    }
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(StartupCheck, TheServerAddressIsASetting) {
    writeFile(settingsFile(), "[GENERAL]\nIDIOMA=1\nIDIOMA2=1\n[INTERFACE]\nBUSCAR_VERSIONES=1\n"
                              "[WEB]\nservidor=http://mirror.example:81/\n");
    http.body = "0100x";
    startProgram({}, [this](gui::FrameServices& s) { s.http = &http; });
    finishStartup();
    ASSERT_TRUE(waitUntil([&] { return http.calls == 1; }));
    EXPECT_EQ(http.last, "http://mirror.example:81/quindrell/update_ver.php");
    endProgram();
    // The key stays in the file as the user wrote it.
    EXPECT_NE(readFile(settingsFile()).find("servidor=http://mirror.example:81/"), std::string::npos);
}

// Closing the program while the start-up check reads an endless answer ends the program at once,
// not when the client's time limit runs out.
TEST_F(StartupCheck, ClosingTheProgramDuringARequestEndsIt) {
    const struct {
        const char* what;
        std::function<void(LocalHttpServer&)> serve;
    } cases[] = {
        {"a body sent slowly", [](LocalHttpServer& s) { s.answerEndlessly("0", 50); }},
        // Slowly, so that the request is still reading its head (a head past its bound fails at once).
        {"a header line that never ends", [](LocalHttpServer& s) { s.answerWithEndlessHeader("h", 50); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server;
        c.serve(server);
        gui::QtHttpClient fiveSeconds{std::chrono::seconds(5)};
        writeFile(settingsFile(), "[GENERAL]\nIDIOMA=1\nIDIOMA2=1\n[INTERFACE]\nBUSCAR_VERSIONES=1\n[WEB]\nservidor=" +
                                      server.base() + "\n");
        startProgram({}, [&](gui::FrameServices& s) { s.http = &fiveSeconds; });
        finishStartup();
        ASSERT_TRUE(waitUntil([&] { return server.endlessBytes > 0 && program->updatef().requestRunning(); }));
        QElapsedTimer timer;
        timer.start();
        endProgram();
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

}  // namespace
}  // namespace quindrell::testing
