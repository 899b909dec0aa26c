#pragma once
// The HTTP client of the update check on Qt Network. Each request runs in a thread of its own with
// its own network manager; the calling (user-interface) thread keeps processing events until the
// answer, an error, the time limit or a stop request ends the request. The time limit bounds the
// whole request, however slowly or endlessly the server sends; the body is read as it arrives and
// the connection dropped once it passes the caller's limit, so memory stays bounded.

#include <chrono>

#include "platform/http.h"

namespace quindrell::gui {

class QtHttpClient final : public platform::HttpClient {
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::optional<std::string> get(const std::string& url, std::size_t maxBytes, std::stop_token stop) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quindrell::gui
