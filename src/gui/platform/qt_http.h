#pragma once
// The HTTP client of the update check: a plain HTTP/1.1 GET on a Qt Network socket (TLS for
// https). Each request runs in a thread of its own; the calling (user-interface) thread keeps
// processing events until the answer, an error, the time limit or a stop request ends the
// request. The answer is read a piece at a time, so the time limit bounds the whole request and a
// stop request ends it at once, however slowly, endlessly or densely the server sends; its head is
// bounded (64 KiB) and the body dropped with the connection once it passes the caller's limit, so
// memory stays bounded.

#include <chrono>

#include "core/platform/http.h"

namespace quindrell::gui {

class QtHttpClient final : public platform::HttpClient {
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::optional<std::string> get(const std::string& url, std::size_t maxBytes, std::stop_token stop) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quindrell::gui
