#pragma once
// The advertising banners: one strip widget that every window with a banner holds, and one rotation
// that chooses the banner, changes it every 12 seconds, lets banner 1 blink between its two frames
// and opens the page of the banner that was clicked.
//
// Pictures live in the program's resources (data/banners, drawn by scripts/make_banners.py), one set
// per picture set: Spanish (language codes ESP and GAL), Japanese (JAP) and English (any other).
//
// A window puts a strip where its banner goes:   Image2 = new BannerStrip(StripKind::Copy, this);
// The strip registers itself; the rotation (made once by the program body) fills every strip of
// its kind. Strips of the progress windows change their own banner while their window is shown.

#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/app/frame_services.h"
#include "core/common/catalogue.h"

class QTimer;

namespace quindrell::gui {

// Pages of the two banners on the web server.
inline constexpr char PAGE_BANNER1[] = "/afiliados/index.php";
inline constexpr char PAGE_BANNER2[] = "/publicidad/programas.php";
// Banner change and banner-1 blinking, in milliseconds.
inline constexpr int BANNER_CHANGE_MS = 12000;
inline constexpr int BANNER_BLINK_MS = 2500;

// A repeating timer: a QTimer in the program, a hand-stepped clock in tests.
class Ticker {
public:
    virtual ~Ticker() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    std::function<void()> onTimeout;
};
// Drives an existing timer (which keeps its interval and owner).
std::unique_ptr<Ticker> qtTicker(QTimer* timer);
// New tickers of a given interval.
using TickerFactory = std::function<std::unique_ptr<Ticker>(int intervalMs)>;
TickerFactory qtTickers();

enum class PictureSet { Spanish, English, Japanese };
enum class BannerPicture { Banner1A, Banner1B, Banner2, Progress };
// By the language code (message 2), compared in upper case.
PictureSet pictureSetFor(std::string_view languageCode);
// Resource name of a picture, e.g. "b1esp", "b2jap1".
std::string pictureName(PictureSet set, BannerPicture picture);
QPixmap bannerPixmap(PictureSet set, BannerPicture picture);

enum class StripKind {
    Main,                // main window: every change and every blink
    Copy,                // archive options and archive windows: the same, blinking too
    CopySteady,          // secure-deletion window: the picture of each change, not the blinking
    CreationProgress,    // its own change every 12 s while shown; one picture per set for both banners
    ExtractionProgress,  // its own change every 12 s while shown; the main pictures, frame A
};

class BannerStrip final : public QLabel {
    Q_OBJECT
public:
    // Named "Image2", hand cursor.
    explicit BannerStrip(StripKind kind, QWidget* parent = nullptr);
    ~BannerStrip() override;

    StripKind kind() const { return kind_; }
    // The banner on show (1 or 2; 0 before the first) and the name of its picture.
    int banner() const { return banner_; }
    const std::string& pictureShown() const { return picture_; }
    void setBanner(int banner, PictureSet set, BannerPicture picture);
    // Opens the page of the banner on show.
    void click();
    // The strip's own change (progress windows), when it has one.
    Ticker* ownTicker() const { return own_.get(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class BannerRotation;
    void ownChange();

    StripKind kind_;
    int banner_ = 0;
    std::string picture_;
    QPixmap pixmap_;
    std::unique_ptr<Ticker> own_;
};

class BannerRotation final : public QObject {
    Q_OBJECT
public:
    // `random(max)` gives a whole number from 1 to max; by default a generator seeded once here.
    BannerRotation(FrameServices& services, std::unique_ptr<Ticker> ban, std::unique_ptr<Ticker> banneranim,
                   TickerFactory tickers, std::function<int(int)> random = {});
    ~BannerRotation() override;

    // The rotation of the running program (nothing before it is made).
    static BannerRotation* current();

    // Banner state.
    std::uint8_t B_NUMERO = 1;      // banner on show, 1 or 2
    std::uint8_t B_NUMERO_A = 1;    // frame of banner 1 on show, 1 (A) or 2 (B)
    std::uint16_t B_NUMERO_MAX = 2;

    // Chooses a banner at random and shows it in the main window and the copies; banner 1 blinks.
    void CAMBIAR_BANER();
    void banTimer();
    void banneranimTimer();
    // Draws a new banner number for a strip with its own change: B_NUMERO and B_NUMERO_A := 1.
    int drawBanner();
    // Opens the page of banner 1 or 2.
    void openPage(int banner);

    Ticker& ban() { return *ban_; }
    Ticker& banneranim() { return *banneranim_; }
    PictureSet pictureSet() const;

private:
    friend class BannerStrip;
    void fill(BannerStrip* strip) const;
    std::unique_ptr<Ticker> makeTicker(int intervalMs) const { return tickers_ ? tickers_(intervalMs) : nullptr; }

    FrameServices& services_;
    std::unique_ptr<Ticker> ban_;
    std::unique_ptr<Ticker> banneranim_;
    TickerFactory tickers_;
    std::function<int(int)> random_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
