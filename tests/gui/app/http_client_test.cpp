// The HTTP client of the update check against a local server: a body, an error status, a server
// that never answers (the timeout), and addresses that are not http.

#include <QTcpServer>
#include <QTcpSocket>

#include "frame_fixture.h"
#include "platform/qt_http.h"

namespace quindrell::testing {
namespace {

// Answers each request with a fixed reply, or never.
class LocalServer {
public:
    explicit LocalServer(QByteArray reply) : reply_(std::move(reply)) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request += s->readAll();
                    if (!request.contains("\r\n\r\n") || reply_.isEmpty()) return;
                    s->write(reply_);
                    s->disconnectFromHost();
                });
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    QByteArray request;

private:
    QTcpServer server_;
    QByteArray reply_;
};

TEST(HttpClient, BodyOfAnAnswer) {
    LocalServer server("HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: close\r\n\r\n0203http://x.example/down");
    gui::QtHttpClient client(std::chrono::seconds(5));
    EXPECT_EQ(client.get(server.url("/quindrell/update_ver.php")), "0203http://x.example/down");
    EXPECT_TRUE(server.request.startsWith("GET /quindrell/update_ver.php HTTP/1.1\r\n"));
}

TEST(HttpClient, ErrorStatusTimeoutAndOtherSchemesGiveNothing) {
    LocalServer notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\n0203");
    gui::QtHttpClient client(std::chrono::milliseconds(400));
    EXPECT_EQ(client.get(notFound.url("/")), std::nullopt);

    LocalServer silent{QByteArray()};
    EXPECT_EQ(client.get(silent.url("/")), std::nullopt);

    EXPECT_EQ(client.get("file:///etc/hostname"), std::nullopt);
    EXPECT_EQ(client.get("not an address"), std::nullopt);
}

}  // namespace
}  // namespace quindrell::testing
