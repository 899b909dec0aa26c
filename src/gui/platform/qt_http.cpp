#include "platform/qt_http.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace quindrell::gui {

QtHttpClient::QtHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<std::string> QtHttpClient::get(const std::string& url) {
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https")) return std::nullopt;

    // The request thread writes the result before it ends; the caller reads it after the end.
    auto result = std::make_shared<std::optional<std::string>>();
    const int timeoutMs = static_cast<int>(timeout_.count());
    std::unique_ptr<QThread> worker(QThread::create([address, result, timeoutMs] {
        QNetworkAccessManager manager;
        QNetworkRequest request(address);
        request.setTransferTimeout(timeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A second guard in case the transfer timeout does not fire (e.g. stuck in name lookup).
        QTimer::singleShot(timeoutMs + 1000, &loop, [reply] { reply->abort(); });
        if (!reply->isFinished()) loop.exec();
        if (reply->error() == QNetworkReply::NoError) {
            const QByteArray body = reply->readAll();
            *result = std::string(body.constData(), static_cast<std::size_t>(body.size()));
        }
        delete reply;
    }));

    QEventLoop wait;
    QObject::connect(worker.get(), &QThread::finished, &wait, &QEventLoop::quit);
    worker->start();
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        if (!worker->isFinished()) wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    worker->wait();
    return *result;
}

}  // namespace quindrell::gui
