/*
 * Keeps a shared list of live banner strips and a single current rotation that draws a banner
 * number and pushes pictures into them. A strip enters the list in its constructor and leaves it
 * in its destructor, so the rotation can walk the list on each change or blink. Progress strips
 * are skipped there: they run a ticker of their own while shown and ask the rotation for a number.
 * Both routes write the same B_NUMERO, so each strip also remembers the banner it shows, and a
 * click goes by that.
 */
#include "gui/app/banners.h"

#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

// The resources of a static library are registered by hand, once, before the first picture is read.
static void registerBannerResources() {
    // The local static runs the registration on the first call only. Q_INIT_RESOURCE declares an
    // external function and cannot be used inside a namespace, which is why this function stands
    // outside quindrell::gui.
    static const bool done = [] {
        Q_INIT_RESOURCE(banners);
        return true;
    }();
    (void)done;
}

namespace quindrell::gui {

namespace {

// Puts a QTimer behind the Ticker interface. `owned` decides whether the timer is deleted with the
// ticker or left to its owner.
class QtTicker final : public Ticker {
public:
    QtTicker(QTimer* timer, bool owned) : timer_(timer), owned_(owned) {
        connection_ = QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
            // onTimeout is looked up at each timeout, so it may be set or replaced after
            // construction; an empty one is skipped.
            if (onTimeout) onTimeout();
        });
    }
    ~QtTicker() override {
        // The connected lambda holds `this`, and a borrowed timer can go on firing after the
        // ticker is gone, so the connection must be cut here.
        QObject::disconnect(connection_);
        if (owned_) delete timer_;
    }
    void start() override { timer_->start(); }
    void stop() override { timer_->stop(); }
    bool isActive() const override { return timer_->isActive(); }
    int interval() const override { return timer_->interval(); }

private:
    QTimer* timer_;
    bool owned_;
    QMetaObject::Connection connection_;
};

// Every strip alive, in the order they were made.
std::vector<BannerStrip*>& strips() {
    static std::vector<BannerStrip*> all;
    return all;
}

BannerRotation* currentRotation = nullptr;

}  // namespace

// The timer must outlive whatever uses the ticker: the rotation's destructor still calls stop()
// through it.
std::unique_ptr<Ticker> qtTicker(QTimer* timer) { return std::make_unique<QtTicker>(timer, false); }

TickerFactory qtTickers() {
    return [](int intervalMs) -> std::unique_ptr<Ticker> {
        auto* timer = new QTimer;
        timer->setInterval(intervalMs);
        return std::make_unique<QtTicker>(timer, true);
    };
}

PictureSet pictureSetFor(std::string_view languageCode) {
    std::string code(languageCode);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF. "gal" becomes "GAL" and gives Spanish; an empty code falls through to
    // English.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (code == "ESP" || code == "GAL") return PictureSet::Spanish;
    if (code == "JAP") return PictureSet::Japanese;
    return PictureSet::English;
}

std::string pictureName(PictureSet set, BannerPicture picture) {
    // "b2" is not the mark of banner 2: for Spanish, Banner1B is "b2esp", Banner2 is "b2esp1" and
    // Progress is "b2esp2".
    const char* tag = set == PictureSet::Spanish ? "esp" : set == PictureSet::Japanese ? "jap" : "eng";
    switch (picture) {
        case BannerPicture::Banner1A: return std::string("b1") + tag;
        case BannerPicture::Banner1B: return std::string("b2") + tag;
        case BannerPicture::Banner2: return std::string("b2") + tag + "1";
        case BannerPicture::Progress: return std::string("b2") + tag + "2";
    }
    return {};
}

QPixmap bannerPixmap(PictureSet set, BannerPicture picture) {
    registerBannerResources();
    return QPixmap(QString::fromStdString(":/banners/" + pictureName(set, picture) + ".png"));
}

// --- the strip ---

BannerStrip::BannerStrip(StripKind kind, QWidget* parent) : QLabel(parent), kind_(kind) {
    setObjectName("Image2");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    strips().push_back(this);
    // Progress strips stay empty here until they are shown. A strip made before the rotation keeps
    // banner 0 until the next change.
    if (BannerRotation* rotation = BannerRotation::current()) rotation->fill(this);
}

BannerStrip::~BannerStrip() { std::erase(strips(), this); }

void BannerStrip::setBanner(int banner, PictureSet set, BannerPicture picture) {
    banner_ = banner;
    picture_ = pictureName(set, picture);
    pixmap_ = bannerPixmap(set, picture);
    updateGeometry();
    update();
}

QSize BannerStrip::sizeHint() const {
    // The size follows the kind and not the loaded picture, so a banner change does not move the
    // window's layout.
    const bool small = kind_ == StripKind::CreationProgress;
    return small ? QSize(300, 48) : QSize(533, 56);
}

// Narrow windows get the picture scaled down to their width, never a wider window.
QSize BannerStrip::minimumSizeHint() const { return QSize(120, sizeHint().height()); }

void BannerStrip::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize size = pixmap_.size();
    // Pictures are shrunk but never enlarged. One of 533 by 56 in a strip 300 wide and 56 high
    // becomes 300 by 31 and is drawn 12 pixels from the top.
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawPixmap(target, pixmap_);
}

void BannerStrip::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press that is dragged off the strip before release opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
}

void BannerStrip::click() {
    if (BannerRotation* rotation = BannerRotation::current(); rotation && banner_ != 0) rotation->openPage(banner_);
}

void BannerStrip::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window;
    // they neither stop the ticker nor draw a new banner.
    if (event->spontaneous()) return;
    if (kind_ != StripKind::CreationProgress && kind_ != StripKind::ExtractionProgress) return;
    BannerRotation* rotation = BannerRotation::current();
    if (!rotation) return;
    // The ticker is made at the first show and reused later. Without a ticker factory it stays
    // null, and the strip changes only when shown.
    if (!own_) {
        own_ = rotation->makeTicker(BANNER_CHANGE_MS);
        if (own_) own_->onTimeout = [this] { ownChange(); };
    }
    // Drawn at once, since the first timeout comes a full interval later.
    ownChange();
    if (own_) own_->start();
}

void BannerStrip::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    if (!event->spontaneous() && own_) own_->stop();
}

void BannerStrip::ownChange() {
    BannerRotation* rotation = BannerRotation::current();
    if (!rotation) return;
    const int banner = rotation->drawBanner();
    // The creation picture is the same for both banners, but the number still decides which page a
    // click opens.
    if (kind_ == StripKind::CreationProgress)
        setBanner(banner, rotation->pictureSet(), BannerPicture::Progress);
    else
        setBanner(banner, rotation->pictureSet(), banner == 1 ? BannerPicture::Banner1A : BannerPicture::Banner2);
}

// --- the rotation ---

BannerRotation::BannerRotation(FrameServices& services, std::unique_ptr<Ticker> ban,
                               std::unique_ptr<Ticker> banneranim, TickerFactory tickers,
                               std::function<int(int)> random)
    : services_(services), ban_(std::move(ban)), banneranim_(std::move(banneranim)), tickers_(std::move(tickers)),
      random_(std::move(random)) {
    if (!random_) {
        // std::function may copy its target; the shared pointer makes all copies advance one
        // engine instead of repeating the same numbers.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        random_ = [engine](int max) { return std::uniform_int_distribution<int>(1, max)(*engine); };
    }
    ban_->onTimeout = [this] { banTimer(); };
    banneranim_->onTimeout = [this] { banneranimTimer(); };
    currentRotation = this;
    // Every language switch ends with a new banner in the new picture set.
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { CAMBIAR_BANER(); });
}

BannerRotation::~BannerRotation() {
    ban_->stop();
    banneranim_->stop();
    // Strips can outlive the rotation, so their tickers are dropped here.
    for (BannerStrip* strip : strips()) strip->own_.reset();
    // A rotation made later may have taken the place already; it must stay current.
    if (currentRotation == this) currentRotation = nullptr;
}

BannerRotation* BannerRotation::current() { return currentRotation; }

PictureSet BannerRotation::pictureSet() const { return pictureSetFor(common::currentLanguageCode()); }

void BannerRotation::fill(BannerStrip* strip) const {
    const PictureSet set = pictureSet();
    switch (strip->kind()) {
        case StripKind::Main:
        case StripKind::Copy:
            if (B_NUMERO == 1)
                strip->setBanner(1, set, B_NUMERO_A == 2 ? BannerPicture::Banner1B : BannerPicture::Banner1A);
            else
                strip->setBanner(B_NUMERO, set, BannerPicture::Banner2);
            break;
        case StripKind::CopySteady:
            // B_NUMERO_A is ignored, so a strip filled while frame B is on show elsewhere still
            // gets frame A.
            strip->setBanner(B_NUMERO, set, B_NUMERO == 1 ? BannerPicture::Banner1A : BannerPicture::Banner2);
            break;
        case StripKind::CreationProgress:
        case StripKind::ExtractionProgress:
            break;  // their own change
    }
}

int BannerRotation::drawBanner() {
    // Keeps a supplied generator within range: with a maximum of 2, a result of 0 counts as 1 and
    // 5 as 2.
    const int r = std::clamp(random_(B_NUMERO_MAX), 1, static_cast<int>(B_NUMERO_MAX));
    B_NUMERO = static_cast<std::uint8_t>(r);
    B_NUMERO_A = 1;
    return r;
}

void BannerRotation::CAMBIAR_BANER() {
    const int r = drawBanner();
    // Starting a running QTimer restarts it, so frame A gets a whole blink interval after each
    // change.
    if (r == 1) banneranim_->start();
    else banneranim_->stop();
    for (BannerStrip* strip : strips()) {
        const StripKind kind = strip->kind();
        if (kind == StripKind::Main || kind == StripKind::Copy || kind == StripKind::CopySteady) fill(strip);
    }
}

void BannerRotation::banTimer() { CAMBIAR_BANER(); }

void BannerRotation::banneranimTimer() {
    banneranim_->stop();
    // A progress strip may have drawn banner 2 since the last change; the frame then stays as it
    // is, while the ticker keeps running for a later 1.
    if (B_NUMERO == 1) {
        B_NUMERO_A = B_NUMERO_A == 1 ? 2 : 1;
        for (BannerStrip* strip : strips())
            if (strip->kind() == StripKind::Main || strip->kind() == StripKind::Copy) fill(strip);
    }
    banneranim_->start();
}

void BannerRotation::openPage(int banner) {
    // Any number other than 2 opens the page of banner 1.
    openWebPage(services_, webAddress(services_, banner == 2 ? PAGE_BANNER2 : PAGE_BANNER1));
}

}  // namespace quindrell::gui
