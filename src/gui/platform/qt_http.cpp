#include "gui/platform/qt_http.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace quindrell::gui {

namespace {

// The status line and the header lines of an answer together: a server that sends more (a
// header line that never ends) gives no answer.
constexpr qsizetype kMaxHead = 64 * 1024;
// A chunk-size line of a chunked body.
constexpr qsizetype kMaxChunkLine = 1024;
// Redirections followed for one request.
constexpr int kMaxRedirections = 5;
// What one read takes from the socket: between two reads the event loop looks at the time
// limit and at a stop request.
constexpr qint64 kReadPiece = 64 * 1024;

bool webScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

// The head of an answer: its status and the headers that say how the body comes.
struct Head {
    int status = 0;
    bool chunked = false;
    qint64 length = -1;  // -1: none given (the body ends with the connection)
    QByteArray location;
};

// Reads the head in `text` (without its closing empty line); false when it is no HTTP/1.x head.
bool parseHead(const QByteArray& text, Head& head) {
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray statusLine = lines.front().trimmed();
    if (!statusLine.startsWith("HTTP/1.")) return false;
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() < 2 || parts[1].size() != 3) return false;
    bool ok = false;
    head.status = parts[1].toInt(&ok);
    if (!ok) return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            head.chunked = value.toLower().contains("chunked");
        } else if (name == "content-length") {
            if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || (head.length >= 0 && head.length != n)) return false;
            head.length = n;
        } else if (name == "location") {
            head.location = value;
        }
    }
    return true;
}

// One GET over one connection: the answer's head, bounded, then its body as its head says it
// comes (a length, chunks, or up to the end of the connection), bounded by `maxBytes`. All on
// the thread that calls run(), which keeps its event loop turning between reads.
class Exchange {
public:
    enum class Outcome { Body, Redirect, Failed };

    Exchange(QUrl url, std::size_t maxBytes) : url_(std::move(url)), maxBytes_(maxBytes) {}

    Outcome run(QDeadlineTimer deadline, std::stop_token stop) {
        const bool secure = url_.scheme().toLower() == "https";
        if (secure && !QSslSocket::supportsSsl()) return Outcome::Failed;
        std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
        socket_ = socket.get();
        // Qt keeps at most this much unread; the rest waits in the socket until it is read.
        socket_->setReadBufferSize(kReadPiece);
        QObject::connect(socket_, &QTcpSocket::readyRead, &loop_, [this] { readSome(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, &loop_, [this] { connectionEnded(); });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, &loop_, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError) connectionEnded();
            else finish(Outcome::Failed);
        });
        const quint16 port = static_cast<quint16>(url_.port(secure ? 443 : 80));
        if (secure) {
            auto* tls = static_cast<QSslSocket*>(socket_);
            QObject::connect(tls, &QSslSocket::encrypted, &loop_, [this] { sendRequest(); });
            tls->connectToHostEncrypted(url_.host(), port);
        } else {
            QObject::connect(socket_, &QTcpSocket::connected, &loop_, [this] { sendRequest(); });
            socket_->connectToHost(url_.host(), port);
        }
        // The whole request, whatever the server sends meanwhile.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop_, [this] { finish(Outcome::Failed); });
        limit.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        {
            // A stop request from another thread ends the request at once.
            std::stop_callback onStop(stop, [this] {
                QMetaObject::invokeMethod(&loop_, [this] { finish(Outcome::Failed); }, Qt::QueuedConnection);
            });
            if (!done_) loop_.exec();
        }
        socket_->abort();
        socket_ = nullptr;
        return outcome_;
    }

    std::string body() && { return std::move(body_); }
    const QByteArray& location() const { return head_.location; }

private:
    enum class Stage { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClosed };

    void sendRequest() {
        QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (url_.hasQuery()) target += "?" + url_.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':')) host = "[" + host + "]";
        if (url_.port() != -1) host += ":" + QByteArray::number(url_.port());
        socket_->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                       "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    }

    void readSome() {
        if (done_) return;
        const QByteArray piece = socket_->read(kReadPiece);
        if (!piece.isEmpty()) take(piece);
        // More may already wait: it is read in a later turn of the event loop.
        if (!done_ && socket_->bytesAvailable() > 0)
            QMetaObject::invokeMethod(&loop_, [this] { readSome(); }, Qt::QueuedConnection);
    }

    void take(QByteArray data) {
        while (!done_ && !data.isEmpty()) {
            switch (stage_) {
                case Stage::Head: {
                    pending_ += data;
                    data.clear();
                    const qsizetype end = pending_.indexOf("\r\n\r\n");
                    if (end < 0) {
                        if (pending_.size() > kMaxHead) finish(Outcome::Failed);
                        break;
                    }
                    if (end > kMaxHead) return finish(Outcome::Failed);
                    data = pending_.mid(end + 4);
                    const QByteArray text = pending_.left(end);
                    pending_.clear();
                    if (!parseHead(text, head_)) return finish(Outcome::Failed);
                    // An interim answer: the real one follows.
                    if (head_.status >= 100 && head_.status < 200 && head_.status != 101) {
                        head_ = Head{};
                        break;
                    }
                    if (head_.status >= 300 && head_.status < 400 && !head_.location.isEmpty())
                        return finish(Outcome::Redirect);
                    if (head_.status < 200 || head_.status >= 300) return finish(Outcome::Failed);
                    if (head_.chunked) {
                        stage_ = Stage::ChunkSize;
                    } else if (head_.length >= 0) {
                        if (static_cast<std::uint64_t>(head_.length) > maxBytes_) return finish(Outcome::Failed);
                        stage_ = Stage::Length;
                        if (head_.length == 0) return finish(Outcome::Body);
                    } else {
                        stage_ = Stage::UntilClosed;
                    }
                    break;
                }
                case Stage::Length: {
                    const qint64 want = head_.length - static_cast<qint64>(body_.size());
                    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(want, data.size()));
                    if (!append(data.left(n))) return;
                    if (static_cast<qint64>(body_.size()) == head_.length) return finish(Outcome::Body);
                    data.clear();
                    break;
                }
                case Stage::UntilClosed:
                    if (!append(data)) return;
                    data.clear();
                    break;
                case Stage::ChunkSize:
                case Stage::ChunkEnd:
                case Stage::Trailer: {
                    pending_ += data;
                    data.clear();
                    const qsizetype eol = pending_.indexOf("\r\n");
                    if (eol < 0) {
                        if (pending_.size() > (stage_ == Stage::Trailer ? kMaxHead : kMaxChunkLine))
                            finish(Outcome::Failed);
                        break;
                    }
                    const QByteArray line = pending_.left(eol);
                    data = pending_.mid(eol + 2);
                    pending_.clear();
                    if (stage_ == Stage::ChunkEnd) {
                        if (!line.isEmpty()) return finish(Outcome::Failed);
                        stage_ = Stage::ChunkSize;
                    } else if (stage_ == Stage::Trailer) {
                        if (line.isEmpty()) return finish(Outcome::Body);
                    } else {
                        bool ok = false;
                        const qsizetype extension = line.indexOf(';');
                        const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
                        chunkLeft_ = size.toLongLong(&ok, 16);
                        if (!ok || size.isEmpty() || chunkLeft_ < 0) return finish(Outcome::Failed);
                        stage_ = chunkLeft_ == 0 ? Stage::Trailer : Stage::ChunkData;
                    }
                    break;
                }
                case Stage::ChunkData: {
                    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(chunkLeft_, data.size()));
                    if (!append(data.left(n))) return;
                    chunkLeft_ -= n;
                    data.remove(0, n);
                    if (chunkLeft_ == 0) stage_ = Stage::ChunkEnd;
                    break;
                }
            }
        }
    }

    // Adds to the body; false (and the request failed) once it grows past the limit.
    bool append(const QByteArray& part) {
        body_.append(part.constData(), static_cast<std::size_t>(part.size()));
        if (body_.size() <= maxBytes_) return true;
        finish(Outcome::Failed);
        return false;
    }

    void connectionEnded() {
        if (done_) return;
        // Whatever is still unread belongs to the answer.
        while (socket_->bytesAvailable() > 0 && !done_) take(socket_->read(kReadPiece));
        if (done_) return;
        finish(stage_ == Stage::UntilClosed ? Outcome::Body : Outcome::Failed);
    }

    void finish(Outcome outcome) {
        if (done_) return;
        done_ = true;
        outcome_ = outcome;
        loop_.quit();
    }

    QUrl url_;
    std::size_t maxBytes_;
    QEventLoop loop_;
    QTcpSocket* socket_ = nullptr;
    bool done_ = false;
    Outcome outcome_ = Outcome::Failed;
    Stage stage_ = Stage::Head;
    QByteArray pending_;
    Head head_;
    qint64 chunkLeft_ = 0;
    std::string body_;
};

// The body of a GET of `address`, following redirections that are no less safe (never from https
// to http), within `deadline`.
std::optional<std::string> fetch(QUrl address, std::size_t maxBytes, QDeadlineTimer deadline, std::stop_token stop) {
    for (int hop = 0; hop <= kMaxRedirections; ++hop) {
        Exchange exchange(address, maxBytes);
        switch (exchange.run(deadline, stop)) {
            case Exchange::Outcome::Body: return std::move(exchange).body();
            case Exchange::Outcome::Failed: return std::nullopt;
            case Exchange::Outcome::Redirect: break;
        }
        const QUrl next = address.resolved(QUrl::fromEncoded(exchange.location()));
        const bool lessSafe = address.scheme().toLower() == "https" && next.scheme().toLower() != "https";
        if (!webScheme(next) || lessSafe || stop.stop_requested() || deadline.hasExpired()) return std::nullopt;
        address = next;
    }
    return std::nullopt;
}

}  // namespace

QtHttpClient::QtHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<std::string> QtHttpClient::get(const std::string& url, std::size_t maxBytes, std::stop_token stop) {
    const QUrl address(QString::fromStdString(url));
    if (!webScheme(address)) return std::nullopt;

    // The request thread writes the result before it ends; the caller reads it after the end.
    auto result = std::make_shared<std::optional<std::string>>();
    const QDeadlineTimer deadline(timeout_);
    std::unique_ptr<QThread> worker(QThread::create([address, result, deadline, maxBytes, stop] {
        *result = fetch(address, maxBytes, deadline, stop);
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
