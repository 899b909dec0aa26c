// The HTTP client of the update check against a local server: a body, an error status, a server
// that never answers (the time limit), addresses that are not http, the forms an answer's body
// comes in and redirections, bodies past the caller's limit, endless answers and a stop request.

#include <QElapsedTimer>
#include <stop_token>
#include <thread>

#include "frame_fixture.h"
#include "gui/http_server.h"
#include "gui/platform/qt_http.h"

namespace quindrell::testing {
namespace {

constexpr std::size_t kLimit = 4096;

TEST(HttpClient, BodyOfAnAnswer) {
    LocalHttpServer server;
    server.answer("0203http://x.example/down");
    gui::QtHttpClient client(std::chrono::seconds(5));
    EXPECT_EQ(client.get(server.url("/quindrell/update_ver.php"), kLimit, {}), "0203http://x.example/down");
    EXPECT_TRUE(server.lastRequest.startsWith("GET /quindrell/update_ver.php HTTP/1.1\r\n"));
}

TEST(HttpClient, ErrorStatusTimeoutAndOtherSchemesGiveNothing) {
    LocalHttpServer notFound;
    notFound.answer("0203", "404 Not Found");
    gui::QtHttpClient client(std::chrono::milliseconds(400));
    EXPECT_EQ(client.get(notFound.url("/"), kLimit, {}), std::nullopt);

    LocalHttpServer silent;
    EXPECT_EQ(client.get(silent.url("/"), kLimit, {}), std::nullopt);

    EXPECT_EQ(client.get("file:///etc/hostname", kLimit, {}), std::nullopt);
    EXPECT_EQ(client.get("not an address", kLimit, {}), std::nullopt);
}

// The body as its head says it comes (chunks, a length, after an interim answer); an answer cut
// short is none; redirections are followed to web addresses only, a few at most.
TEST(HttpClient, BodiesAndRedirections) {
    LocalHttpServer target;
    target.answer("0203http://x.example/down");
    const struct {
        const char* what;
        QByteArray reply;
        std::optional<std::string> body;
    } cases[] = {
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0203\r\n5;ext=1\r\nhttp:\r\n0\r\n\r\n",
         "0203http:"},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n0203",
         "0203"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0203", std::nullopt},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n0203", std::nullopt},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n0203", std::nullopt},
        {"not HTTP", "0203http://x.example/down", std::nullopt},
        {"redirected", "HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(target.url("/v")) +
                           "\r\nContent-Length: 5\r\n\r\nmoved",
         "0203http://x.example/down"},
        {"redirected to a file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n\r\n", std::nullopt},
        {"redirected for ever", "HTTP/1.1 301 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", std::nullopt},
    };
    gui::QtHttpClient client(std::chrono::seconds(5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server;
        server.reply = c.reply;
        EXPECT_EQ(client.get(server.url("/quindrell/update_ver.php"), kLimit, {}), c.body);
    }
    EXPECT_EQ(target.requests, 1);
    EXPECT_TRUE(target.lastRequest.startsWith("GET /v HTTP/1.1\r\n"));
}

// A body up to the limit is the answer; one byte more is none, and an endless body is cut off:
// the client drops the connection instead of reading on.
TEST(HttpClient, ABodyPastTheLimitIsNoAnswerAndTheConnectionIsDropped) {
    gui::QtHttpClient client(std::chrono::seconds(5));
    for (std::size_t size : {kLimit, kLimit + 1}) {
        LocalHttpServer server;
        server.answer(QByteArray(static_cast<qsizetype>(size), '7'));
        const auto body = client.get(server.url("/"), kLimit, {});
        EXPECT_EQ(body.has_value(), size <= kLimit) << size;
    }
    struct {
        const char* what;
        QByteArray piece;
        int everyMs;
    } endless[] = {{"as fast as it is taken", QByteArray(65536, 'x'), 0},
                   {"a little at a time, under the limit for ever", QByteArray("0"), 20}};
    gui::QtHttpClient oneSecond(std::chrono::seconds(1));
    for (const auto& e : endless) {
        SCOPED_TRACE(e.what);
        LocalHttpServer server;
        server.answerEndlessly(QByteArray("0201https://dl.example/q\n") + e.piece, e.everyMs);
        EXPECT_EQ(oneSecond.get(server.url("/"), kLimit, {}), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return server.closed == 1; }));
        // Nothing like the megabytes a second that the loopback carries reached the client.
        EXPECT_LT(server.endlessBytes, 16 << 20);
    }
}

// A stop request from another thread ends a request that would otherwise wait for a minute.
TEST(HttpClient, AStopRequestEndsTheRequest) {
    LocalHttpServer silent;
    gui::QtHttpClient client(std::chrono::seconds(60));
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(client.get(silent.url("/"), kLimit, stop.get_token()), std::nullopt);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(silent.requests, 1);
}

}  // namespace
}  // namespace quindrell::testing
