// One HTTPS GET through the system's TLS, certificate store and proxy settings, one
// implementation per platform (libsoup 3 in shell/linux/https.cpp, WinHTTP in
// shell/windows/https.cpp), chosen by the build. It follows no redirect: the caller sees each
// answer and decides where to go next.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace solvane::platform {

struct HttpsRequest {
    std::string url;  // an absolute https URL, as serialised by the URL parser
    std::string user_agent;
    /// Everything, from connecting until the body has been read, ends by then.
    std::chrono::steady_clock::time_point deadline;
    /// A longer body is not read beyond this; the answer then counts as incomplete.
    std::size_t max_body = 0;
};

struct HttpsAnswer {
    /// The status of the final answer; 0 when no final answer's headers arrived from the host
    /// (no name, no connection, no way through the proxy, a TLS or protocol failure, the
    /// deadline) or the request could not be made.
    int status = 0;
    /// The answer's first Location header, as sent.
    std::optional<std::string> location;
    /// The body, read only for a status from 200 to 299.
    std::string body;
    /// The body was read to its end, within the deadline and max_body.
    bool body_complete = false;
};

/// Sends a GET without a body, cookies or headers beyond Host, User-Agent and Accept "*/*",
/// over https only, the way the desktop's proxy settings name (trying the next proxy they
/// name when one cannot be reached). Thread-safe; every call has a connection of its own.
[[nodiscard]] HttpsAnswer https_get(const HttpsRequest& request);

}  // namespace solvane::platform
