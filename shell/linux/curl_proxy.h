// The desktop's proxy URIs in libcurl's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::platform {

/// How libcurl reaches a host for one of the desktop's proxy URIs: the proxy for CURLOPT_PROXY,
/// empty for a direct connection, absent for a kind of proxy libcurl cannot speak.
[[nodiscard]] std::optional<std::string> curl_proxy(std::string_view proxy_uri);

}  // namespace solvane::platform
