// A tour of every window and of the main message boxes and file dialogs, in each language, as a new
// user would take it. Each stop is grabbed to a picture (in $QUINDRELL_SCREENSHOT_DIR when set,
// as tour_<stop>_<language>.png) and inspected: the tour fails when a label, a button, a group
// title or a list column shows its text cut short (a long name shortened in the middle with the
// whole name as its tooltip is allowed), when a button's caption lacks the padding it has in the
// other languages (a button shorter than one line of its font asks for, a caption drawn within a
// few pixels of its button's sides), when a standard button reads in English while another
// language is chosen, when a log cuts a long line (neither wraps it nor lets it scroll sideways),
// or when a window with the frame a window manager gives it (a title bar above, a border around)
// does not lie whole within the screen's available area.
//
// The tour runs at the offscreen platform's screen size and, as `gui.tour_laptop` in ctest, on a
// screen of 1366 x 768 (QT_QPA_PLATFORM="offscreen:configfile=tests/gui/tour/laptop_screen.json").
//
// To add a window: add a row to stops() below: its picture name, how to show it (return the
// window), and how to put it away when hide() is not enough.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "gui/app/credits_window.h"
#include "gui/app/frame_services.h"
#include "gui/app/licence_window.h"
#include "gui/app/settings_window.h"
#include "gui/app/update_window.h"
#include "gui/app/wait_window.h"
#include "core/create/compression_job.h"
#include "gui/create/creation_windows.h"
#include "core/create/options_model.h"
#include "gui/create/options_window.h"
#include "gui/create/progress_window.h"
#include "gui/create/search_window.h"
#include "gui/create/selection_window.h"
#include "gui/extract/extract_fixture.h"
#include "gui/identity/identity_windows.h"
#include "gui/identity/recovery_window.h"
#include "gui/identity/tool_windows.h"
#include "gui/platform/display.h"
#include "gui/platform/qt_dialogs.h"
#include "gui/platform/placement.h"
#include "gui/platform/qt_translations.h"
#include "gui/repair/answer_window.h"
#include "gui/repair/repair_check_window.h"
#include "gui/repair/repair_windows.h"
#include "gui/repair/start_window.h"
#include "core/wipe/wipe_job.h"
#include "gui/wipe/wipe_window.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

// The English captions of Qt's standard buttons and file-dialog buttons, without "&".
const std::set<QString> kEnglishButtons{"OK",    "Yes",    "No",     "Cancel", "Yes to All", "No to All",
                                        "Retry", "Abort",  "Ignore", "Close",  "Open",       "Save",
                                        "Choose", "Apply", "Help",   "Discard", "Reset"};

// Captions that read the same in the language ("No" in Spanish and Galician, "OK" in Japanese).
bool sameInLanguage(const QString& text, const std::string& code) {
    if (code == "ESP" || code == "GAL") return text == "No";
    if (code == "JAP") return text == "OK";
    return false;
}

QString plainCaption(QString text) {
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)"));
    text.remove(mnemonic);
    text.remove('&');
    return text.trimmed();
}

// What a list cell needs to show its text whole.
int cellWidth(const QTreeView* view, const QModelIndex& index) {
    const QFontMetrics fm(view->font());
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int w = fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * margin;
    if (!index.data(Qt::DecorationRole).isNull()) w += view->iconSize().isValid() ? view->iconSize().width() + 4 : 20;
    if (index.column() == 0 && view->rootIsDecorated()) w += view->indentation();
    return w;
}

// The height the style gives a button of b's kind for a caption one line of b's font high: what
// every one-line caption should get, whatever its language (Qt measures a caption written in a
// script that only a fallback font holds, such as Japanese, with that font's shorter line).
int oneLineHeight(const QAbstractButton* b) {
    std::unique_ptr<QAbstractButton> probe;
    if (qobject_cast<const QCheckBox*>(b)) probe = std::make_unique<QCheckBox>();
    else if (qobject_cast<const QRadioButton*>(b)) probe = std::make_unique<QRadioButton>();
    else if (qobject_cast<const QPushButton*>(b)) probe = std::make_unique<QPushButton>();
    else return 0;
    probe->setFont(b->font());
    probe->setText(QStringLiteral("Xg"));
    return probe->sizeHint().height();
}

// Where a button's caption is drawn: the pixels that change when the caption is taken away (for a
// moment, with no events handled in between).
QRect captionInk(QAbstractButton* b) {
    const QString text = b->text();
    const QImage with = b->grab().toImage();
    b->setText(QString());
    const QImage without = b->grab().toImage();
    b->setText(text);
    QRect ink;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) ink |= QRect(x, y, 1, 1);
    return ink;
}

// Lets a file dialog list its folder (Qt reads it on a thread of its own) before it is grabbed:
// until the listing has stopped growing for a moment, two seconds at most.
void waitForListing(QFileDialog* d) {
    const auto* model = d->findChild<QFileSystemModel*>();
    if (!model) return;
    const QModelIndex folder = model->index(d->directory().absolutePath());
    QElapsedTimer clock;
    clock.start();
    int rows = -1;
    qint64 steadySince = 0;
    while (clock.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int now = model->rowCount(folder);
        if (now != rows) {
            rows = now;
            steadySince = clock.elapsed();
        } else if (clock.elapsed() - steadySince >= 200) {
            break;
        }
    }
}

// The least room, in pixels, between a push button's sides and its caption: the frame's pixel and
// two of the button's face.
constexpr int kCaptionSideRoom = 3;

// The frame a window manager draws around a window: a title bar above, a border elsewhere. The
// offscreen platform has no window manager (it reports a thin border only): there the frame is
// taken to be this one. Under a real window manager it is the frame the manager reports.
constexpr int kTitleBar = 30;
constexpr int kBorder = 2;

bool underWindowManager() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Under a window manager: waits until the manager has framed the shown window `w` and its frame
// has stopped moving for a moment (ten seconds at most).
void waitForFrame(const QWidget* w) {
    if (!underWindowManager()) return;
    QElapsedTimer clock;
    clock.start();
    QRect last;
    qint64 steadySince = 0;
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QWindow* handle = w->windowHandle();
        const bool framed = handle && handle->isExposed() && !handle->frameMargins().isNull();
        const QRect now = w->frameGeometry();
        if (!framed || now != last) {
            last = now;
            steadySince = clock.elapsed();
        } else if (clock.elapsed() - steadySince >= 150) {
            return;
        }
    }
}

// Fails when `w` with its frame crosses the available area of its screen.
void checkOnScreen(const QWidget* w, const std::string& where) {
    const QScreen* screen = w->screen();
    ASSERT_NE(screen, nullptr) << where;
    const QRect area = screen->availableGeometry();
    const QRect inside = w->geometry();
    const QRect frame =
        underWindowManager() ? w->frameGeometry() : inside.adjusted(-kBorder, -kTitleBar, kBorder, kBorder);
    EXPECT_TRUE(area.contains(frame)) << "the window's frame (" << frame.x() << "," << frame.y() << " "
                                      << frame.width() << "x" << frame.height() << ") crosses the available area ("
                                      << area.x() << "," << area.y() << " " << area.width() << "x" << area.height()
                                      << "), " << where;
}

class Tour : public ExtractFixture {
protected:
    struct Stop {
        std::string name;
        std::function<QWidget*()> show;
        std::function<void(QWidget*)> hide{};  // empty: QWidget::hide()
    };

    void SetUp() override {
        // A home folder of our own, so that the selection window opens at a known place.
        home_ = dir.path() / "home";
        fs::create_directories(home_ / "Documents");
        fs::create_directories(home_ / "Pictures");
        writeFile(home_ / "notes.txt", "notes");
        writeFile(home_ / "budget 2026.ods", std::string(40000, 'b'));
        const char* oldHome = std::getenv("HOME");
        oldHome_ = oldHome ? oldHome : "";
        setenv("HOME", home_.c_str(), 1);
        ExtractFixture::SetUp();
        // As the program does: Qt's own texts follow the language.
        translations_ = std::make_unique<gui::QtTranslations>();
    }
    void TearDown() override {
        translations_.reset();
        ExtractFixture::TearDown();
        setenv("HOME", oldHome_.c_str(), 1);
    }

    fs::path out() {
        const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
        const fs::path o = env && *env ? fs::path(env) : dir.path() / "shots";
        fs::create_directories(o);
        return o;
    }

    // Grabs `w` and checks that its texts fit.
    void visit(QWidget* w, const std::string& stop) {
        ASSERT_NE(w, nullptr) << stop;
        QCoreApplication::processEvents();
        const std::string where = stop + " in " + code_;
        if (underWindowManager()) w->raise();  // over the main window, which stays on show
        waitForFrame(w);
        const QPixmap shot = w->grab();
        ASSERT_FALSE(shot.isNull()) << where;
        checkOnScreen(w, where);
        const fs::path picture = out() / ("tour_" + stop + "_" + code_ + ".png");
        EXPECT_TRUE(shot.save(QString::fromStdString(picture.string()), "PNG")) << where;
        // Under a window manager, also the window as the screen shows it, with its frame and title.
        if (underWindowManager()) {
            const QRect frame = w->frameGeometry();
            const QPixmap framed = w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            const fs::path framedPicture = out() / ("tour_" + stop + "_" + code_ + "_framed.png");
            EXPECT_TRUE(framed.save(QString::fromStdString(framedPicture.string()), "PNG")) << where;
        }
        EXPECT_GE(w->width(), gui::titleBarWidth(w))
            << "the title \"" << w->windowTitle().toStdString() << "\" is cut short, " << where;
        checkTexts(w, where);
    }

    void checkTexts(QWidget* root, const std::string& where) {
        auto shown = [root](QWidget* w) { return w->isVisibleTo(root) && w->width() > 0; };
        for (QLabel* l : root->findChildren<QLabel*>()) {
            if (!shown(l) || l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
            const std::string name = l->objectName().toStdString() + " \"" + l->text().toStdString() + "\"";
            if (l->wordWrap()) EXPECT_LE(l->heightForWidth(l->width()), l->height() + 1) << name << ", " << where;
            else EXPECT_LE(l->minimumSizeHint().width(), l->width() + 1) << name << ", " << where;
        }
        for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
            if (!shown(b) || b->text().isEmpty()) continue;
            const std::string name = b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"";
            EXPECT_LE(b->sizeHint().width(), b->width()) << name << ", " << where;
            EXPECT_GE(b->height(), oneLineHeight(b)) << name << " is shorter than a line of its font asks for, " << where;
            // Grabbing a window that is already put away does not draw it as shown.
            if (qobject_cast<QPushButton*>(b) && b->window()->isVisible()) {
                const QRect ink = captionInk(b);
                EXPECT_TRUE(ink.isValid()) << name << " draws no caption, " << where;
                if (ink.isValid()) {
                    EXPECT_GE(ink.left(), kCaptionSideRoom) << name << " drawn against its left side, " << where;
                    EXPECT_GE(b->width() - 1 - ink.right(), kCaptionSideRoom)
                        << name << " drawn against its right side, " << where;
                }
            }
            if (code_ != "ENG") {
                const QString caption = plainCaption(b->text());
                const bool standard = qobject_cast<QDialogButtonBox*>(b->parentWidget()) != nullptr ||
                                      qobject_cast<QMessageBox*>(b->window()) != nullptr;
                if (standard && kEnglishButtons.count(caption) && !sameInLanguage(caption, code_))
                    ADD_FAILURE() << "English standard button \"" << caption.toStdString() << "\", " << where;
            }
        }
        for (QGroupBox* g : root->findChildren<QGroupBox*>()) {
            if (!shown(g) || g->title().isEmpty()) continue;
            EXPECT_LE(QFontMetrics(g->font()).horizontalAdvance(plainCaption(g->title())) + 16, g->width())
                << g->objectName().toStdString() << " \"" << g->title().toStdString() << "\", " << where;
        }
        for (QTreeView* v : root->findChildren<QTreeView*>()) {
            if (!shown(v) || !v->model() || qobject_cast<QFileDialog*>(v->window())) continue;
            checkColumns(v, where);
        }
        // Logs: a line wider than its box wraps, or a scroll bar reaches its end.
        for (QPlainTextEdit* e : root->findChildren<QPlainTextEdit*>()) {
            if (!shown(e) || !e->isReadOnly() || e->lineWrapMode() != QPlainTextEdit::NoWrap) continue;
            for (const QString& line : e->toPlainText().split('\n'))
                checkLogLine(e, QFontMetrics(e->font()).horizontalAdvance(line), line, where);
        }
        for (QListWidget* l : root->findChildren<QListWidget*>()) {
            if (!shown(l) || l->wordWrap()) continue;
            for (int i = 0; i < l->count(); ++i) {
                const QString line = l->item(i)->text();
                checkLogLine(l, QFontMetrics(l->font()).horizontalAdvance(line), line, where);
            }
        }
        if (auto* d = qobject_cast<QFileDialog*>(root)) checkFileDialog(d, where);
    }

    void checkLogLine(QAbstractScrollArea* box, int width, const QString& line, const std::string& where) {
        if (width <= box->viewport()->width()) return;
        const bool reachable =
            box->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && box->horizontalScrollBar()->maximum() > 0;
        EXPECT_TRUE(reachable) << box->objectName().toStdString() << " cuts its line \"" << line.toStdString()
                               << "\", " << where;
    }

    // Qt's file dialogs: the places beside the folder, and the titles of the detail columns (their
    // cells are Qt's own, shortened in the middle by design).
    void checkFileDialog(QFileDialog* d, const std::string& where) {
        auto* places = d->findChild<QListView*>(QStringLiteral("sidebar"));
        if (places && places->isVisibleTo(d)) {
            for (int r = 0; r < places->model()->rowCount(); ++r) {
                const QModelIndex place = places->model()->index(r, 0);
                EXPECT_LE(places->sizeHintForIndex(place).width(), places->viewport()->width())
                    << "place \"" << place.data().toString().toStdString() << "\" is cut short, " << where;
            }
        }
        auto* details = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!details || !details->isVisibleTo(d)) return;
        const QHeaderView* header = details->header();
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const std::string title =
                "column \"" + header->model()->headerData(c, Qt::Horizontal).toString().toStdString() + "\"";
            EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c) + 1) << title << " is cut short, " << where;
            EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), header->viewport()->width() + 1)
                << title << " runs past the list's edge, " << where;
        }
    }

    void checkColumns(QTreeView* v, const std::string& where) {
        const std::string list = v->objectName().toStdString();
        QHeaderView* header = v->header();
        const QAbstractItemModel* model = v->model();
        for (int c = 0; c < model->columnCount(v->rootIndex()); ++c) {
            if (v->isColumnHidden(c)) continue;
            if (!header->isHidden()) {
                EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c) + 1)
                    << list << " header of column " << c << ", " << where;
            }
            const int rows = std::min(model->rowCount(v->rootIndex()), 300);
            for (int r = 0; r < rows; ++r) {
                const QModelIndex index = model->index(r, c, v->rootIndex());
                if (cellWidth(v, index) <= v->columnWidth(c)) continue;
                // Shortened in the middle, with the whole text at hand.
                const QString text = index.data(Qt::DisplayRole).toString();
                if (v->textElideMode() == Qt::ElideMiddle && index.data(Qt::ToolTipRole).toString() == text) continue;
                ADD_FAILURE() << list << " row " << r << " column " << c << " \"" << text.toStdString()
                              << "\" is cut short (" << cellWidth(v, index) << " > " << v->columnWidth(c) << "), "
                              << where;
            }
        }
    }

    // Shows a message box or file dialog of the program's Qt dialogs, grabs and checks it, and
    // closes it as the user would with Escape.
    void visitModal(const std::string& stop, const std::function<void()>& ask) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || qobject_cast<QFileDialog*>(w))) modal = w;
            }
            if (!modal) return;
            seen = true;
            if (auto* d = qobject_cast<QFileDialog*>(modal)) waitForListing(d);
            visit(modal, stop);
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        });
        ask();
        EXPECT_TRUE(seen) << stop << " was not shown";
    }

    std::vector<Stop> stops() {
        auto& cw = program->creationWindows();
        return {
            {"main_window", [&] { main().show(); return static_cast<QWidget*>(&main()); }, [](QWidget*) {}},
            {"credits", [&] { main().MenuItem21->trigger(); return static_cast<QWidget*>(&program->creditosf()); }},
            {"licence", [&] { program->licenciaf().show(); return static_cast<QWidget*>(&program->licenciaf()); }},
            {"options_1",
             [&] {
                 main().MenuItem13->trigger();
                 program->opcionesf().PageControl1->setCurrentIndex(0);
                 return static_cast<QWidget*>(&program->opcionesf());
             }},
            {"options_2",
             [&] {
                 main().MenuItem13->trigger();
                 program->opcionesf().PageControl1->setCurrentIndex(1);
                 return static_cast<QWidget*>(&program->opcionesf());
             },
             [&](QWidget* w) {
                 program->opcionesf().PageControl1->setCurrentIndex(0);
                 w->hide();
             }},
            {"wait", [&] { program->esperarf().show(); return static_cast<QWidget*>(&program->esperarf()); }},
            // Without an update server: the check fails.
            {"update",
             [&] {
                 gui::Tupdatef& w = program->updatef();
                 bool answered = false;
                 auto c = QObject::connect(&w, &gui::Tupdatef::answered, [&] { answered = true; });
                 w.show();
                 EXPECT_TRUE(waitUntil([&] { return answered; }));
                 QObject::disconnect(c);
                 return static_cast<QWidget*>(&w);
             }},
            {"repair_start",
             [&] { main().Button3->click(); return static_cast<QWidget*>(&program->repairWindows().yorvif1()); }},
            {"repair_check",
             [&] {
                 auto& w = program->repairWindows().yorvcheckf();
                 w.show();
                 w.RichEdit1->setPlainText(q(std::string(common::DT(common::msg::DESC_TEXTO15)) + " " + longPath()));
                 return static_cast<QWidget*>(&w);
             }},
            {"repair_answer",
             [&] {
                 program->repairWindows().yorvizrecf().show();
                 return static_cast<QWidget*>(&program->repairWindows().yorvizrecf());
             }},
            {"recovery_to_picture",
             [&] {
                 program->identityWindows().ffac().show();
                 return static_cast<QWidget*>(&program->identityWindows().ffac());
             }},
            {"link_to_picture",
             [&] { main().BitBtn5->click(); return static_cast<QWidget*>(&program->identityWindows().herr_n4mtocod()); }},
            {"picture_to_link",
             [&] { main().BitBtn6->click(); return static_cast<QWidget*>(&program->identityWindows().herr_codton4m()); }},
            {"selection", [&] { cw.fseleccionar().show(); return static_cast<QWidget*>(&cw.fseleccionar()); }},
            {"search", [&] { cw.fbusqueda().show(); return static_cast<QWidget*>(&cw.fbusqueda()); }},
            {"creation_options", [&] { cw.comprimirf().show(); return static_cast<QWidget*>(&cw.comprimirf()); }},
            {"creation_options_2",
             [&] {
                 cw.comprimirf().show();
                 cw.comprimirf().PageControl1->setCurrentIndex(1);
                 return static_cast<QWidget*>(&cw.comprimirf());
             },
             [&](QWidget* w) {
                 cw.comprimirf().PageControl1->setCurrentIndex(0);
                 w->hide();
             }},
            {"creation_progress",
             [&] {
                 cw.fcomprimiendo().show();
                 cw.fcomprimiendo().RichEdit1->setPlainText(
                     q(std::string(common::DT(create::kDiskFullLog)) + "[" + longPath() + "]"));
                 return static_cast<QWidget*>(&cw.fcomprimiendo());
             }},
            // Opened again in each language, as a user would after switching: its state texts
            // and sizes are worded when the archive is listed.
            {"archive_window",
             [&] {
                 openArchive(archive_);
                 return static_cast<QWidget*>(&archiveWindow());
             }},
            {"recovery",
             [&] {
                 archiveWindow().show();
                 archiveWindow().Button6->click();
                 return static_cast<QWidget*>(&program->identityWindows().desc_recuperacion());
             },
             [&](QWidget* w) {
                 w->hide();
                 archiveWindow().hide();
             }},
            {"check",
             [&] {
                 check().show();
                 check().ListBox1->addItem(q(std::string(common::DT(common::msg::DESC_TEXTO15)) + " " + longPath()));
                 return static_cast<QWidget*>(&check());
             }},
            {"pass_phrase",
             [&] {
                 prompt().setPhrase(q(common::DT(gui::dialog_msg::kSecondPassPhrase)));  // the longer caption
                 prompt().show();
                 answerPrompt(std::nullopt);  // taken away once grabbed
                 return static_cast<QWidget*>(&prompt());
             },
             [&](QWidget*) { ASSERT_TRUE(waitUntil([&] { return !prompt().isVisible(); })); }},
            {"extraction_progress",
             [&] {
                 progress().show();
                 progress().ListBox1->addItem(q(std::string(common::DT(common::msg::DESC_TEXTO15)) + " " + longPath()));
                 return static_cast<QWidget*>(&progress());
             }},
            {"wiper", [&] { program->destructorf().show(); return static_cast<QWidget*>(&program->destructorf()); }},
            // As after choosing files on a copy-on-write file system, with its log line.
            {"wiper_warning",
             [&] {
                 gui::Tdestructorf& w = program->destructorf();
                 w.show();
                 w.lblCow->show();
                 w.mmo1->appendPlainText(
                     q(std::string(common::DT(wipe::msg::WIPE_COPY_ON_WRITE)) + " \"" + longPath() + "\" (btrfs)"));
                 // Its fixed size whatever it shows; the log keeps room for a few lines.
                 QCoreApplication::processEvents();
                 EXPECT_EQ(w.size(), QSize(467, 500)) << code_;
                 EXPECT_GE(w.mmo1->height(), 3 * w.mmo1->fontMetrics().lineSpacing()) << code_;
                 return static_cast<QWidget*>(&w);
             },
             [&](QWidget* w) {
                 program->destructorf().lblCow->hide();
                 w->hide();
             }},
        };
    }

    // A path as long as users' paths get, for the log lines.
    std::string longPath() const {
        return (home_ / "Documents" / "Projects 2026" / "quarterly reports and their figures" /
                "the budget of the whole department, second revision.ods")
            .string();
    }

    std::string code_;
    std::unique_ptr<gui::QtTranslations> translations_;
    fs::path home_;
    fs::path archive_;
    std::string oldHome_;
};

TEST_F(Tour, EveryWindowAndTheMainQuestionsInEachLanguage) {
    // An archive with a deep folder and a long name, listed in the archive window and extracted
    // once, so that the progress window shows a finished job.
    ArchiveRequest r;
    r.normal = {{"report.txt", std::string(12000, 'r')},
                {"photos/2026/summer holidays at the seaside/the whole family on the pier at sunset, taken "
                 "by the fisherman who had just come back.jpg",
                 std::string(300000, 'p')},
                {"notes/todo.md", "- extract\n"}};
    const auto made = makeArchive(dir.path(), "holiday.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    archive_ = made[0];
    openArchive(archive_);
    const fs::path dest = dir.path() / "out";
    fs::create_directories(dest);
    dialogs.expectFolder(dest.string());
    archiveWindow().Button2Click();
    ASSERT_TRUE(waitForExtraction());
    progress().hide();
    archiveWindow().hide();

    gui::QtDialogs boxes;
    for (std::uint16_t language = 0; language < common::LANGUAGE_COUNT; ++language) {
        code_ = common::IDI_IDIOMAS()[language].code;
        main().NEWITEM[language + 1u]->trigger();
        QCoreApplication::processEvents();
        for (const Stop& stop : stops()) {
            QWidget* w = stop.show();
            visit(w, stop.name);
            if (stop.hide) stop.hide(w);
            else w->hide();
        }
        // The main questions: an error, a confirmation, the overwrite question, the volume and
        // free-space questions, and the file dialogs.
        const std::string path = (dest / "photos" / "report.txt").string();
        const std::string title = gui::APPLICATION_TITLE;
        visitModal("box_error",
                   [&] { boxes.message(BoxKind::Error, title, common::DT(common::msg::DESC_TEXTO15), Buttons::Ok); });
        visitModal("box_confirm", [&] {
            boxes.message(BoxKind::Confirmation, title, common::DT(common::msg::DESC_TEXTO10), Buttons::YesNo);
        });
        // A short question under a long title, as the wiper asks it.
        visitModal("box_short", [&] {
            boxes.message(BoxKind::Confirmation, program->destructorf().windowTitle().toStdString(),
                          common::DT(common::msg::DES_TEXT1), Buttons::YesNo);
        });
        // As the extraction asks it: a warning.
        visitModal("box_overwrite", [&] {
            boxes.message(BoxKind::Warning, title,
                          std::string(common::DT(common::msg::DESC_TOT_TEX13)) + "\"" + path + "\"" +
                              std::string(common::DT(common::msg::DESC_TOT_TEX14)),
                          Buttons::YesNoCancelYesToAll);
        });
        visitModal("box_retry", [&] {
            boxes.message(BoxKind::Warning, title, common::DT(common::msg::DESC_TEXTO15), Buttons::RetryCancel);
        });
        visitModal("box_abort", [&] {
            boxes.message(BoxKind::Error, title, common::DT(common::msg::DESC_TEXTO15), Buttons::AbortRetry);
        });
        visitModal("box_volume", [&] {
            boxes.message(BoxKind::Error, title, common::DT(common::msg::DESC_TEXTO15), Buttons::OkCancelIgnore);
        });
        platform::FileDialogRequest folder;
        folder.folder = dir.path().string();
        folder.title = common::DT(gui::dialog_msg::kExtractFolderTitle);
        visitModal("extract_destination", [&] { boxes.chooseFolder(folder); });
        visitModal("open_dialog", [&] { boxes.openFile({}); });
        platform::FileDialogRequest newArchive;
        newArchive.title = common::DT(create::OptionsModel::kSaveTitle);
        newArchive.filter = "*.qvr (*.qvr)";
        visitModal("new_archive_dialog", [&] { boxes.saveFile(newArchive); });
    }
}

// The file dialogs start at the folder asked for, else at home (never the working folder), and
// always carry a title.
TEST_F(Tour, FileDialogsStartAtHomeWithATitle) {
    gui::QtDialogs boxes;
    auto startedAt = [&](const std::function<void()>& ask) {
        QString folder, title;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            folder = d->directory().absolutePath();
            title = d->windowTitle();
            d->reject();
        });
        ask();
        EXPECT_FALSE(title.isEmpty());
        return folder.toStdString();
    };
    EXPECT_EQ(startedAt([&] { boxes.openFile({}); }), home_.string());
    EXPECT_EQ(startedAt([&] { boxes.saveFile({}); }), home_.string());
    platform::FileDialogRequest at;
    at.folder = (home_ / "Documents").string();
    EXPECT_EQ(startedAt([&] { boxes.chooseFolder(at); }), at.folder);
}

}  // namespace
}  // namespace quindrell::testing
