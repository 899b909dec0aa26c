/*
 * Builds web addresses, shows message boxes and starts outside programs for the windows.
 * openWebPage and startSibling each check their target first and then go through runAndWait, which
 * moves the blocking launcher call to a helper thread and runs a local event loop until it ends.
 * The dialogs and launcher pointers are used without a null check, so both must be set before
 * these functions are called.
 */
#include "gui/app/frame_services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "core/common/catalogue.h"

namespace quindrell::gui {

// Trailing slashes of the server are dropped and one is put back unless the path brings its own,
// so "host//" with "a.php" gives "host/a.php" and an empty path gives "host/".
std::string webAddress(const FrameServices& services, const std::string& path) {
    std::string base = services.webServer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (path.empty() || path.front() != '/') return base + "/" + path;
    return base + path;
}

platform::Answer showMessage(FrameServices& services, platform::BoxKind kind, std::string_view text,
                             platform::Buttons buttons) {
    return services.dialogs->message(kind, APPLICATION_TITLE, text, buttons);
}

int runAndWait(platform::ProcessLauncher& launcher, const std::string& program,
               const std::vector<std::string>& args) {
    QCoreApplication* app = QCoreApplication::instance();
    // Off the user-interface thread there are no window events to keep alive, so a plain blocking
    // call is enough.
    if (!app || QThread::currentThread() != app->thread()) return launcher.run(program, args, true);

    struct Shared {
        std::atomic<bool> done{false};
        int status = 127;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    std::thread worker([&launcher, program, args, shared, guard] {
        shared->status = launcher.run(program, args, true);
        shared->done.store(true, std::memory_order_release);
        // The quit is queued to the application's thread. If the program ends between the check of
        // `done` and exec, the quit is still delivered inside the loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard] {
            if (guard) guard->quit();
        }, Qt::QueuedConnection);
    });
    if (!shared->done.load(std::memory_order_acquire)) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker uses the caller's launcher by reference, so it must end before this returns; the
    // join also makes `status` readable.
    worker.join();
    return shared->status;
}

int openWebPage(FrameServices& services, const std::string& address) {
    const QUrl url(QString::fromStdString(address));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        if (!address.empty()) {
            // The address came from outside (a server's answer): show it without control characters.
            std::string shown = address;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            std::cerr << common::DT(ownmsg::ADDRESS_REFUSED) << shown << '\n';
        }
        return -1;
    }
    const int status = runAndWait(*services.launcher, services.openCommand, {address});
    if (status == 127)
        showMessage(services, platform::BoxKind::Error, common::DT(common::msg::ERROR_0001), platform::Buttons::Ok);
    return status;
}

bool startSibling(FrameServices& services, const std::string& archive) {
    std::string program = services.programDir.empty() ? std::string(".") : services.programDir;
    if (!program.empty() && program.back() != '/') program += '/';
    program += SIBLING_PROGRAM;
    if (!extract::fileExists(program)) {
        showMessage(services, platform::BoxKind::Error, common::DT(common::msg::COMP_ERR_0005), platform::Buttons::Ok);
        return false;
    }
    runAndWait(*services.launcher, program, {archive});
    return true;
}

}  // namespace quindrell::gui
