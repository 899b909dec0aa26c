#include "platform/qt_http.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace quindrell::gui {

QtHttpClient::QtHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<std::string> QtHttpClient::get(const std::string& url, std::size_t maxBytes, std::stop_token stop) {
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https")) return std::nullopt;

    // The request thread writes the result before it ends; the caller reads it after the end.
    auto result = std::make_shared<std::optional<std::string>>();
    const int timeoutMs = static_cast<int>(timeout_.count());
    std::unique_ptr<QThread> worker(QThread::create([address, result, timeoutMs, maxBytes, stop] {
        QNetworkAccessManager manager;
        QNetworkRequest request(address);
        request.setTransferTimeout(timeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        // Qt keeps at most this much unread; the rest waits in the socket until it is read.
        reply->setReadBufferSize(static_cast<qint64>(std::min<std::size_t>(maxBytes + 1, 1 << 16)));
        std::string body;
        bool tooLong = false;
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            const QByteArray part = reply->readAll();
            // The body of a redirection that is followed is not part of the answer.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 300 && status < 400) return;
            body.append(part.constData(), static_cast<std::size_t>(part.size()));
            if (body.size() > maxBytes) {
                tooLong = true;
                reply->abort();
            }
        });
        // The whole request, whatever the server sends meanwhile.
        QTimer::singleShot(timeoutMs, &loop, [reply] { reply->abort(); });
        {
            // A stop request from another thread ends the request at once.
            std::stop_callback onStop(stop, [reply] {
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            });
            if (!reply->isFinished()) loop.exec();
        }
        if (reply->error() == QNetworkReply::NoError && !tooLong) {
            const QByteArray rest = reply->readAll();
            body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
            if (body.size() <= maxBytes) *result = std::move(body);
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
