#pragma once
// A plain HTTP GET for the update check. The program uses a Qt Network client that runs the request
// off the user-interface thread with a timeout; tests answer from a table.

#include <optional>
#include <string>

namespace quindrell::platform {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The body of a GET of `url`, or nothing when there is no connection, the server answers with
    // an error status, or no answer arrives within the client's timeout.
    virtual std::optional<std::string> get(const std::string& url) = 0;
};

}  // namespace quindrell::platform
