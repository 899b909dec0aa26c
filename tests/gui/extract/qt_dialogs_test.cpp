// The Qt dialogs as the job threads use them: a question from another thread waits for the
// user-interface thread without holding it, and giving up the questions (on the way out of the
// program, before the jobs are destroyed) answers the waiting ones and every later one at once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "gui/platform/qt_dialogs.h"

namespace quindrell::testing {
namespace {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;
using namespace std::chrono_literals;

QMessageBox* visibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) return box;
    return nullptr;
}

// Serves events until `ready` or `ms` have passed.
template <typename T>
bool serveUntilReady(std::future<T>& f, int ms) {
    QElapsedTimer t;
    t.start();
    while (f.wait_for(0ms) != std::future_status::ready) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A thread that asks and reports when it is about to.
struct Asker {
    std::atomic<bool> asking{false};
    std::future<Answer> answer;
    std::thread thread;

    Asker(gui::QtDialogs& d, Buttons buttons) {
        std::packaged_task<Answer()> task([this, &d, buttons] {
            asking = true;
            return d.message(BoxKind::Warning, "caption", "question?", buttons);
        });
        answer = task.get_future();
        thread = std::thread(std::move(task));
        // Into the wait (nothing serves events meanwhile), unless the dialogs answer at once.
        while (!asking) std::this_thread::sleep_for(1ms);
        while (d.waitingCallers() == 0 && !d.abandoned() &&
               answer.wait_for(0ms) != std::future_status::ready)
            std::this_thread::sleep_for(1ms);
    }
    ~Asker() {
        if (thread.joinable()) thread.join();
    }
};

TEST(QtDialogs, AbandonAnswersAThreadBlockedInAQuestionWithoutServingEvents) {
    gui::QtDialogs d;
    Asker asker(d, Buttons::YesNoCancelYesToAll);
    d.abandonPending();
    // Without events served the user-interface thread could never have answered.
    const bool answered = asker.answer.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(answered);
    if (!answered) {
        // Do not hang: close the box that the old way shows.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QMessageBox* box = visibleBox()) box->reject();
        });
        closer.start(10);
        ASSERT_TRUE(serveUntilReady(asker.answer, 10000));
    }
    EXPECT_EQ(asker.answer.get(), Answer::Cancel);
    // The question posted before is given up when it comes to be served: no box appears.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(visibleBox(), nullptr);

    // Later questions, from any thread, are answered at once as closing their box would.
    EXPECT_EQ(std::async(std::launch::async, [&] {
                  return d.message(BoxKind::Warning, "c", "t", Buttons::AbortRetry);
              }).get(),
              Answer::Abort);
    EXPECT_EQ(std::async(std::launch::async, [&] {
                  return d.saveFile(platform::FileDialogRequest{"title", "", "", "name"});
              }).get(),
              std::nullopt);
    EXPECT_EQ(d.message(BoxKind::Confirmation, "c", "t", Buttons::YesNo), Answer::No);
    EXPECT_EQ(d.openFile(platform::FileDialogRequest{}), std::nullopt);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(visibleBox(), nullptr);
}

TEST(QtDialogs, DestroyingTheDialogsAnswersAWaitingThread) {
    auto d = std::make_unique<gui::QtDialogs>();
    Asker asker(*d, Buttons::AbortRetry);
    d.reset();  // waits until the asking thread has left the dialogs
    // Its answer arrives without any event served (the thread hands it over just after leaving).
    ASSERT_EQ(asker.answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(asker.answer.get(), Answer::Abort);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(visibleBox(), nullptr);
}

TEST(QtDialogs, AQuestionFromAnotherThreadIsShownAndAnswered) {
    gui::QtDialogs d;
    int buttonsShown = 0;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QMessageBox* box = visibleBox();
        if (box == nullptr) return;
        buttonsShown = static_cast<int>(box->buttons().size());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &escape);
    });
    answerer.start(10);
    {
        Asker asker(d, Buttons::YesNoCancelYesToAll);
        ASSERT_TRUE(serveUntilReady(asker.answer, 10000));
        EXPECT_EQ(asker.answer.get(), Answer::Cancel);  // Escape is Cancel
        EXPECT_EQ(buttonsShown, 4);
    }
    QObject::disconnect(&answerer, nullptr, nullptr, nullptr);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (QMessageBox* box = visibleBox()) box->button(QMessageBox::YesToAll)->click();
    });
    Asker asker(d, Buttons::YesNoCancelYesToAll);
    ASSERT_TRUE(serveUntilReady(asker.answer, 10000));
    EXPECT_EQ(asker.answer.get(), Answer::YesToAll);
    EXPECT_FALSE(d.abandoned());
}

}  // namespace
}  // namespace quindrell::testing
