// One HTTPS GET on libcurl (OpenSSL, the system's CA store).
#include "shell/https.h"
#include "shell/linux/curl_proxy.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace solvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// We know at every step whether the final answer's headers have arrived: a transfer that
// breaks off before has no answer at all, one that breaks off after has a broken body.
struct Exchange {
    long status = 0;             // of the response whose headers are being read
    bool headers_done = false;   // a final (non-1xx) header block has ended
    std::optional<std::string> location;  // of that response
    std::string body;
    std::size_t max_body = 0;
};

[[nodiscard]] bool is_success(long status) { return status >= 200 && status <= 299; }

[[nodiscard]] std::string_view trim_http_space(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

[[nodiscard]] bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space.
[[nodiscard]] long parse_status_line(std::string_view line)
{
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long code = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Returns `size` to go on; anything else makes curl stop the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    try {
        auto& exchange = *static_cast<Exchange*>(user);
        const std::size_t length = size * count;
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            exchange.status = parse_status_line(line);
            exchange.headers_done = false;
            exchange.location.reset();
            return length;
        }
        if (exchange.headers_done) return length;  // trailers after a body
        if (trim_http_space(line).empty()) {
            if (exchange.status < 200) return length;  // an interim 1xx answer; the real one follows
            exchange.headers_done = true;
            // Only a successful answer's body is of use: stop here otherwise.
            return is_success(exchange.status) ? length : 0;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && iequals(line.substr(0, colon), "location") && !exchange.location)
            exchange.location = std::string(trim_http_space(line.substr(colon + 1)));
        return length;
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    try {
        auto& exchange = *static_cast<Exchange*>(user);
        const std::size_t length = size * count;
        if (length > exchange.max_body - exchange.body.size()) return 0;  // stop at the limit
        exchange.body.append(data, length);
        return length;
    } catch (...) {
        return 0;
    }
}

[[nodiscard]] bool curl_ready()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

[[nodiscard]] bool configure(CURL* handle, Exchange& exchange, const HttpsRequest& request, long time_left_ms)
{
    return curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, time_left_ms) == CURLE_OK &&
           // A proxy's "200 Connection established" must not pass for the server's answer.
           curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
}

// Which way to the host: the request's proxy in libcurl's words ("" for none), or, without one,
// libcurl's reading of the environment (http_proxy, https_proxy, all_proxy, no_proxy).
[[nodiscard]] bool take_route(CURL* handle, const std::optional<std::string>& proxy)
{
    // The desktop's answer already applied its own exceptions: the environment's no_proxy must
    // not undo it.
    const char* route = proxy ? proxy->c_str() : nullptr;
    const char* no_proxy = proxy ? "" : nullptr;
    return curl_easy_setopt(handle, CURLOPT_PROXY, route) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy) == CURLE_OK;
}

// The way itself failed before anything was said to the host.
[[nodiscard]] bool route_unreachable(CURLcode result)
{
    return result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_RESOLVE_HOST ||
           result == CURLE_COULDNT_CONNECT || result == CURLE_PROXY;
}

[[nodiscard]] std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

std::optional<std::string> curl_proxy(std::string_view proxy_uri)
{
    // GIO's proxy kinds, and how libcurl says the same. GIO's SOCKS 5 hands the host name to
    // the proxy, which is libcurl's socks5h; "socks" is GIO's "any SOCKS version", of which
    // version 5 is what proxies speak today.
    struct Kind {
        std::string_view gio;
        std::string_view curl;
    };
    static constexpr Kind kinds[] = {
        {"http", "http"},      {"https", "https"},     {"socks", "socks5h"},
        {"socks5", "socks5h"}, {"socks4a", "socks4a"}, {"socks4", "socks4"},
    };
    const auto separator = proxy_uri.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string scheme = ascii_lower(proxy_uri.substr(0, separator));
    const std::string_view rest = proxy_uri.substr(separator + 3);
    if (scheme == "direct") return std::string();
    if (rest.empty() || rest.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    for (const auto& kind : kinds) {
        if (scheme == kind.gio) return std::string(kind.curl) + "://" + std::string(rest);
    }
    return std::nullopt;
}

HttpsAnswer https_get(const HttpsRequest& request)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
    if (left.count() <= 0 || !curl_ready()) return {};
    const EasyHandle handle(curl_easy_init());
    if (!handle) return {};
    Exchange exchange;
    exchange.max_body = request.max_body;
    if (!configure(handle.get(), exchange, request, static_cast<long>(left.count()))) return {};
    std::optional<std::string> proxy;
    if (request.proxy) {
        proxy = curl_proxy(*request.proxy);
        if (!proxy) return HttpsAnswer{.route_failed = true};
    }
    if (!take_route(handle.get(), proxy)) return {};

    const CURLcode result = curl_easy_perform(handle.get());
    if (!exchange.headers_done) return HttpsAnswer{.route_failed = route_unreachable(result)};
    HttpsAnswer answer;
    answer.status = static_cast<int>(exchange.status);
    answer.location = std::move(exchange.location);
    if (is_success(exchange.status)) {
        answer.body = std::move(exchange.body);
        answer.body_complete = result == CURLE_OK;
    }
    return answer;
}

}  // namespace solvane::platform
