// The banner strips: rotation and blinking on a hand-stepped clock, the picture set of each
// language, the strips of the other windows, and the click that opens the banner's page through
// the desktop's open command (a stand-in on PATH).

#include <QDialog>
#include <QTimer>
#include <QMouseEvent>
#include <QPointingDevice>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "gui/app/banners.h"
#include "gui/create/creation_windows.h"
#include "gui/create/options_window.h"
#include "gui/extract/archive_window.h"
#include "gui/extract/extract_windows.h"
#include "../app/frame_fixture.h"

namespace quindrell::testing {
namespace {

using gui::BannerPicture;
using gui::BannerRotation;
using gui::BannerStrip;
using gui::PictureSet;
using gui::StripKind;

// Repeating timers that fire only when the test moves the clock.
class TestClock {
public:
    class Timer final : public gui::Ticker {
    public:
        Timer(TestClock& clock, int interval) : clock_(clock), interval_(interval) { clock_.timers_.push_back(this); }
        ~Timer() override { std::erase(clock_.timers_, this); }
        void start() override {
            active_ = true;
            due_ = clock_.now_ + interval_;
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }
        int interval() const override { return interval_; }

    private:
        friend class TestClock;
        TestClock& clock_;
        int interval_;
        bool active_ = false;
        long long due_ = 0;
    };

    gui::TickerFactory factory() {
        return [this](int interval) -> std::unique_ptr<gui::Ticker> { return std::make_unique<Timer>(*this, interval); };
    }
    // Fires every timer that falls due up to now + ms, in time order.
    void advance(long long ms) {
        const long long end = now_ + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : timers_)
                if (t->active_ && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
            if (!next) break;
            now_ = next->due_;
            next->due_ = now_ + next->interval_;
            if (next->onTimeout) next->onTimeout();
        }
        now_ = end;
    }

private:
    long long now_ = 0;
    std::vector<Timer*> timers_;
};

// Banner numbers drawn in a given order (then 1 for ever).
struct ScriptedRandom {
    std::deque<int> next;
    int operator()(int) {
        if (next.empty()) return 1;
        const int r = next.front();
        next.pop_front();
        return r;
    }
};

class Banners : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ENG);
        services.dialogs = &dialogs;
        services.launcher = &launcher;
        auto random = std::make_shared<ScriptedRandom>();
        draws = random;
        rotation = std::make_unique<BannerRotation>(services, std::make_unique<TestClock::Timer>(clock, 12000),
                                                    std::make_unique<TestClock::Timer>(clock, 2500), clock.factory(),
                                                    [random](int max) { return (*random)(max); });
    }
    void TearDown() override { EXPECT_TRUE(dialogs.allAnswered()); }

    TestClock clock;
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    gui::FrameServices services;
    std::shared_ptr<ScriptedRandom> draws;
    std::unique_ptr<BannerRotation> rotation;
};

TEST_F(Banners, RotateEveryTwelveSecondsAndBannerOneBlinks) {
    QWidget window;
    auto* main = new BannerStrip(StripKind::Main, &window);
    auto* copy = new BannerStrip(StripKind::Copy, &window);
    auto* steady = new BannerStrip(StripKind::CopySteady, &window);

    draws->next = {1, 2, 1};
    rotation->CAMBIAR_BANER();
    rotation->ban().start();
    EXPECT_EQ(rotation->B_NUMERO, 1);
    EXPECT_TRUE(rotation->banneranim().isActive());
    for (BannerStrip* s : {main, copy, steady}) EXPECT_EQ(s->pictureShown(), "b1eng");

    // Frame B after 2.5 s, frame A again after 5 s; the wiper's strip does not blink.
    clock.advance(2500);
    EXPECT_EQ(rotation->B_NUMERO_A, 2);
    EXPECT_EQ(main->pictureShown(), "b2eng");
    EXPECT_EQ(copy->pictureShown(), "b2eng");
    EXPECT_EQ(steady->pictureShown(), "b1eng");
    clock.advance(2500);
    EXPECT_EQ(main->pictureShown(), "b1eng");

    // At 12 s banner 2 comes: no blinking, the picture stays until the next change.
    clock.advance(7000);
    EXPECT_EQ(rotation->B_NUMERO, 2);
    EXPECT_FALSE(rotation->banneranim().isActive());
    for (BannerStrip* s : {main, copy, steady}) EXPECT_EQ(s->pictureShown(), "b2eng1");
    clock.advance(11999);
    EXPECT_EQ(main->pictureShown(), "b2eng1");
    // At 24 s banner 1 again, frame A, blinking again.
    clock.advance(1);
    EXPECT_EQ(main->pictureShown(), "b1eng");
    EXPECT_EQ(rotation->B_NUMERO_A, 1);
    EXPECT_TRUE(rotation->banneranim().isActive());

    // A strip made later starts with the banner on show.
    BannerStrip late(StripKind::Copy);
    EXPECT_EQ(late.pictureShown(), "b1eng");
    EXPECT_EQ(late.banner(), 1);
}

TEST_F(Banners, PictureSetFollowsTheLanguage) {
    const struct {
        const char* code;
        PictureSet set;
    } codes[] = {{"ESP", PictureSet::Spanish}, {"GAL", PictureSet::Spanish}, {"gal", PictureSet::Spanish},
                 {"JAP", PictureSet::Japanese}, {"ENG", PictureSet::English}, {"", PictureSet::English},
                 {"FRA", PictureSet::English}};
    for (const auto& c : codes) EXPECT_EQ(gui::pictureSetFor(c.code), c.set) << c.code;

    // Every picture of every set is in the program and has the strip's size.
    for (PictureSet set : {PictureSet::Spanish, PictureSet::English, PictureSet::Japanese}) {
        for (BannerPicture p : {BannerPicture::Banner1A, BannerPicture::Banner1B, BannerPicture::Banner2}) {
            const QPixmap pixmap = gui::bannerPixmap(set, p);
            EXPECT_EQ(pixmap.size(), QSize(533, 56)) << gui::pictureName(set, p);
        }
        EXPECT_EQ(gui::bannerPixmap(set, BannerPicture::Progress).size(), QSize(300, 48));
    }

    // A language switch shows a new banner of the new set at once, also while banner 2 is on show.
    BannerStrip main(StripKind::Main);
    draws->next = {2, 1, 2};
    rotation->CAMBIAR_BANER();
    EXPECT_EQ(main.pictureShown(), "b2eng1");
    common::IDI_CAMBIA(common::LANG_JAP);
    EXPECT_EQ(main.pictureShown(), "b1jap");
    EXPECT_TRUE(rotation->banneranim().isActive());
    common::IDI_CAMBIA(common::LANG_GAL);
    EXPECT_EQ(main.pictureShown(), "b2esp1");
    EXPECT_FALSE(rotation->banneranim().isActive());
}

TEST_F(Banners, ProgressWindowsChangeTheirOwnBannerWhileShown) {
    QWidget creation, extraction;
    auto* small = new BannerStrip(StripKind::CreationProgress, &creation);
    auto* big = new BannerStrip(StripKind::ExtractionProgress, &extraction);
    EXPECT_EQ(small->banner(), 0);  // nothing before the window is shown

    draws->next = {2, 1, 1, 2};
    creation.show();
    EXPECT_EQ(small->pictureShown(), "b2eng2");
    EXPECT_EQ(small->banner(), 2);
    ASSERT_NE(small->ownTicker(), nullptr);
    EXPECT_TRUE(small->ownTicker()->isActive());
    extraction.show();
    EXPECT_EQ(big->pictureShown(), "b1eng");

    // Both change at 12 s: the creation window keeps its one picture but changes its page.
    clock.advance(12000);
    EXPECT_EQ(small->pictureShown(), "b2eng2");
    EXPECT_EQ(small->banner(), 1);
    EXPECT_EQ(big->pictureShown(), "b2eng1");

    // Hidden, they stop.
    creation.hide();
    EXPECT_FALSE(small->ownTicker()->isActive());
    clock.advance(12000);
    EXPECT_EQ(small->banner(), 1);
}

TEST_F(Banners, ClickOpensThePageOfTheBannerShownThroughTheOpenCommand) {
    // A stand-in for the desktop's open command that writes its arguments to a file.
    TempDir bin;
    const auto record = bin.path() / "args";
    {
        std::ofstream script(bin.path() / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct RestorePath {
        std::string path;
        ~RestorePath() { setenv("PATH", path.c_str(), 1); }
    } restore{oldPath};
    setenv("PATH", (bin.path().string() + ":" + oldPath).c_str(), 1);
    services.launcher = &platform::systemLauncher();
    services.webServer = "http://banners.example:8080/";

    QWidget window;
    auto* strip = new BannerStrip(StripKind::Main, &window);
    window.resize(533, 56);
    strip->resize(533, 56);
    window.show();
    draws->next = {1};
    rotation->CAMBIAR_BANER();
    clock.advance(2500);  // frame B on show: still banner 1's page
    ASSERT_EQ(strip->pictureShown(), "b2eng");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &press);
    QCoreApplication::sendEvent(strip, &release);
    EXPECT_EQ(readFile(record), "http://banners.example:8080/afiliados/index.php\n");

    draws->next = {2};
    rotation->CAMBIAR_BANER();
    strip->click();
    EXPECT_EQ(readFile(record), "http://banners.example:8080/publicidad/programas.php\n");

    // No open command at all: the error box, nothing else.
    setenv("PATH", bin.path().string().c_str(), 1);
    std::filesystem::remove(bin.path() / "xdg-open");
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::ERROR_0001)));
    strip->click();
}

// The program puts a strip into the main window and into the windows that copy its banner.
class ProgramBanners : public FrameFixture {};

TEST_F(ProgramBanners, EveryWindowOfTheBannerHasItsStrip) {
    writeQuietSettings(common::LANG_GAL);
    startProgram();
    finishStartup();
    auto stripOf = [](QWidget& w) { return w.findChild<BannerStrip*>("Image2"); };
    BannerStrip* mainStrip = stripOf(main());
    ASSERT_NE(mainStrip, nullptr);
    EXPECT_EQ(mainStrip->kind(), StripKind::Main);
    // Galician shows the Spanish pictures.
    EXPECT_TRUE(mainStrip->pictureShown().ends_with("esp") || mainStrip->pictureShown() == "b2esp1")
        << mainStrip->pictureShown();

    const struct {
        QWidget* window;
        StripKind kind;
    } windows[] = {
        {&program->creationWindows().comprimirf(), StripKind::Copy},
        {&program->extractWindows().descomprimirf(), StripKind::Copy},
    };
    for (const auto& w : windows) {
        BannerStrip* s = stripOf(*w.window);
        ASSERT_NE(s, nullptr) << w.window->objectName().toStdString();
        EXPECT_EQ(s->kind(), w.kind);
        EXPECT_EQ(s->pictureShown(), mainStrip->pictureShown());
    }
    EXPECT_TRUE(main().ban->isActive());
}

}  // namespace
}  // namespace quindrell::testing
