#pragma once
// A plain HTTP GET for the update check. The program uses a Qt Network client that runs the request
// off the user-interface thread with a timeout; tests answer from a table.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

namespace quindrell::platform {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The body of a GET of `url`, or nothing when there is no connection, the server answers with
    // an error status, the body grows beyond `maxBytes` (the connection is dropped as soon as it
    // does), the whole request outlasts the client's time limit whatever the server sends, or
    // `stop` is requested (the request then ends at once).
    virtual std::optional<std::string> get(const std::string& url, std::size_t maxBytes, std::stop_token stop) = 0;
};

}  // namespace quindrell::platform
