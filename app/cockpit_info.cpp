#include "app/cockpit_info.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"

namespace solvane {
namespace {

using Clock = std::chrono::steady_clock;

// The info endpoint, relative to the cockpit address.
constexpr std::string_view INFO_PATH = "api/v1/desktop/info";

constexpr int MAX_REDIRECTS = 10;
// A self-description is a few hundred bytes; a larger body is not a cockpit's, and an
// endless one must not fill memory for ten seconds.
constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

// We follow redirects ourselves rather than letting curl do it: the Location is
// resolved with our own URL parser, only https targets are followed, and we know
// at every step whether the final answer's headers have arrived, which decides
// between the two messages when the exchange breaks off.
struct Exchange {
    long status = 0;                      // of the response whose headers are being read
    bool headers_done = false;            // a final (non-1xx) header block has ended
    std::optional<std::string> location;  // of that response
    std::string body;
};

[[nodiscard]] bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
            const bool follow = is_redirect(exchange.status) && exchange.location;
            if (follow || !is_success(exchange.status)) {
                // Neither a redirect's body nor an error page's is of any use: stop here.
                return 0;
            }
            return length;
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
        if (length > MAX_BODY_BYTES - exchange.body.size()) return 0;  // stop at the limit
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

// The settings every request of the exchange shares; false if curl refuses one.
[[nodiscard]] bool configure(CURL* handle, Exchange& exchange, const std::string& user_agent)
{
    return curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
           // A proxy's "200 Connection established" must not pass for the cockpit's answer.
           curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
}

[[nodiscard]] unexpected<InfoError> fail(InfoError error) { return unexpected(error); }

// One way to the host: a proxy for CURLOPT_PROXY, "" for none, or absent: the environment's.
using Route = std::optional<std::string>;

// The routes to try for a request, in order. No answer from the desktop leaves libcurl to
// the environment (http_proxy, https_proxy, all_proxy, no_proxy).
[[nodiscard]] std::vector<Route> routes_for(const Url& target, const ProxyLookup& proxies,
                                            std::chrono::milliseconds time_limit)
{
    std::vector<Route> routes;
    if (proxies) {
        if (const auto named = proxies(target, time_limit)) {
            for (const auto& uri : *named) {
                if (auto proxy = curl_proxy(uri)) routes.emplace_back(std::move(*proxy));
            }
        }
    }
    if (routes.empty()) routes.emplace_back(std::nullopt);
    return routes;
}

[[nodiscard]] bool take_route(CURL* handle, const Route& route)
{
    // The desktop's answer already applied its own exceptions: the environment's no_proxy must
    // not undo it. Without an answer, both options go back to libcurl's reading of the environment.
    const char* proxy = route ? route->c_str() : nullptr;
    const char* no_proxy = route ? "" : nullptr;
    return curl_easy_setopt(handle, CURLOPT_PROXY, proxy) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy) == CURLE_OK;
}

// The route itself failed before anything was said to the host: the next one may do.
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
        {"http", "http"},     {"https", "https"},     {"socks", "socks5h"},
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

std::string_view message(InfoError error)
{
    switch (error) {
    case InfoError::NoConnection: return MSG_NO_CONNECTION;
    case InfoError::NotACockpit: return MSG_NOT_A_COCKPIT;
    }
    return MSG_NO_CONNECTION;
}

expected<DesktopInfo, InfoError> fetch_desktop_info(const Url& cockpit_address, std::chrono::milliseconds time_limit,
                                                    const ProxyLookup& proxies)
{
    auto target = parse_url(INFO_PATH, &cockpit_address);
    if (!target) return fail(InfoError::NotACockpit);

    if (!curl_ready()) return fail(InfoError::NoConnection);
    const EasyHandle handle(curl_easy_init());
    if (!handle) return fail(InfoError::NoConnection);
    Exchange exchange;
    const std::string user_agent = "Solvane-Programm/" + std::string(APP_VERSION);
    if (!configure(handle.get(), exchange, user_agent)) return fail(InfoError::NoConnection);

    const auto deadline = Clock::now() + time_limit;
    for (int redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail(InfoError::NoConnection);
        if (curl_easy_setopt(handle.get(), CURLOPT_URL, target->href().c_str()) != CURLE_OK)
            return fail(InfoError::NoConnection);

        // Asked again for every request: a redirect may lead to a host the proxy settings treat apart.
        const auto routes = routes_for(*target, proxies, left);
        CURLcode result = CURLE_OK;
        for (const auto& route : routes) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0) return fail(InfoError::NoConnection);
            exchange = Exchange{};
            if (!take_route(handle.get(), route) ||
                curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())) != CURLE_OK)
                return fail(InfoError::NoConnection);
            result = curl_easy_perform(handle.get());
            if (exchange.headers_done || !route_unreachable(result)) break;
        }
        if (!exchange.headers_done) return fail(InfoError::NoConnection);

        if (is_redirect(exchange.status) && exchange.location) {
            // A Location that does not resolve is no usable target: the redirect is the answer.
            auto next = parse_url(*exchange.location, &*target);
            if (!next) return fail(InfoError::NotACockpit);
            if (redirects == MAX_REDIRECTS) return fail(InfoError::NoConnection);
            // Never leave TLS: a redirect to http or any other scheme is not followed.
            if (next->scheme() != "https") return fail(InfoError::NoConnection);
            target = std::move(next);
            continue;
        }
        if (!is_success(exchange.status)) return fail(InfoError::NotACockpit);
        // The headers arrived; a failure now broke off the body (time limit, size limit, connection).
        if (result != CURLE_OK) return fail(InfoError::NotACockpit);

        auto info = decode_desktop_info(exchange.body);
        if (!info || !validate_desktop_info(*info)) return fail(InfoError::NotACockpit);
        return std::move(*info);
    }
}

}  // namespace solvane
