#pragma once
// The HTTP client of the update check on Qt Network. Each request runs in a thread of its own with
// its own network manager; the calling (user-interface) thread keeps processing events until the
// answer, an error or the timeout ends the request.

#include <chrono>

#include "platform/http.h"

namespace quindrell::gui {

class QtHttpClient final : public platform::HttpClient {
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::optional<std::string> get(const std::string& url) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quindrell::gui
