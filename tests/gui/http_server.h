#pragma once
// A local HTTP server on the loopback address for tests of the update check. It answers every
// request with the reply of the moment: a fixed reply, nothing at all (an empty reply), or a reply
// followed by an endless body or an endless header line, sent as fast as the client takes it or a
// piece at a time.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <string>

namespace quindrell::testing {

class LocalHttpServer {
public:
    LocalHttpServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++closed; });
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onRequest(s); });
            }
        });
    }
    // A whole answer with its length, the connection closed after it.
    void answer(const QByteArray& body, const char* status = "200 OK") {
        reply = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
        endless.clear();
    }
    // A head without a length, then `piece` over and over: each time the client has taken the last
    // one, or every `everyMs` milliseconds.
    void answerEndlessly(const QByteArray& piece, int everyMs = 0) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
        endless = piece;
        endlessEveryMs = everyMs;
    }
    // A status line, then a header line that never ends: `piece` over and over, as above.
    void answerWithEndlessHeader(const QByteArray& piece, int everyMs = 0) {
        reply = "HTTP/1.1 200 OK\r\nX-Flood: ";
        endless = piece;
        endlessEveryMs = everyMs;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    std::string url(const std::string& path) const { return base() + path; }
    void close() { server_.close(); }

    QByteArray reply;          // empty: accept the request and never answer
    QByteArray endless;        // the endless body's piece, if any
    int endlessEveryMs = 0;
    QByteArray lastRequest;
    int requests = 0;
    int closed = 0;            // connections that have ended
    qint64 endlessBytes = 0;   // bytes of endless bodies written so far

private:
    void onRequest(QTcpSocket* s) {
        s->setProperty("request", s->property("request").toByteArray() + s->readAll());
        const QByteArray request = s->property("request").toByteArray();
        if (!request.contains("\r\n\r\n") || s->property("answered").toBool()) return;
        s->setProperty("answered", true);
        ++requests;
        lastRequest = request;
        if (reply.isEmpty()) return;
        s->write(reply);
        if (endless.isEmpty()) {
            s->disconnectFromHost();
            return;
        }
        const QByteArray piece = endless;
        auto more = [this, s, piece] {
            if (s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() > piece.size()) return;
            s->write(piece);
            endlessBytes += piece.size();
        };
        if (endlessEveryMs > 0) {
            auto* timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, more);
            timer->start(endlessEveryMs);
        } else {
            QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
        }
        more();
    }

    QTcpServer server_;
};

}  // namespace quindrell::testing
