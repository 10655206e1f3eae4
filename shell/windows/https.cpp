// One HTTPS GET on WinHTTP: Secure Channel with the Windows certificate store, the system's
// proxy settings. WinHTTP's own redirect handling is off; one deadline covers every step,
// applied as the time left before each blocking call.
#include "shell/https.h"

#include <windows.h>
#include <winhttp.h>

#include <string_view>

#include "core/url.h"
#include "shell/windows/handles.h"

namespace solvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle()
    {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    [[nodiscard]] HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

[[nodiscard]] bool set_dword(HINTERNET handle, DWORD option, DWORD value)
{
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// Every step may take at most the time left (0 would mean no limit at all): name resolution,
// connecting, sending, each receive, and the wait for the whole header block, which has a
// limit of its own (90 seconds by default).
[[nodiscard]] bool limit_to_time_left(HINTERNET request, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ms = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
           set_dword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
}

[[nodiscard]] std::optional<std::string> first_location(HINTERNET request)
{
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD index = 0;  // the first Location header
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             &index))
        return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    return windows::narrow(value);
}

// Reads the body to its end; false when it breaks off, runs past the deadline or over the limit.
[[nodiscard]] bool read_body(HINTERNET request, const HttpsRequest& wanted, std::string& body)
{
    for (;;) {
        if (!limit_to_time_left(request, wanted.deadline)) return false;
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return false;
        if (available == 0) return true;
        if (available > wanted.max_body - body.size()) return false;
        const std::size_t had = body.size();
        body.resize(had + available);
        DWORD read = 0;
        if (!WinHttpReadData(request, body.data() + had, available, &read)) return false;
        body.resize(had + read);
        if (read == 0) return true;
    }
}

}  // namespace

HttpsAnswer https_get(const HttpsRequest& wanted)
{
    const auto url = parse_url(wanted.url);
    if (!url || url->scheme() != "https" || !url->has_host() || Clock::now() >= wanted.deadline) return {};
    std::string host = url->hostname();
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);  // an IPv6 address, without brackets

    // The system's proxy settings (Windows 8.1 and later), which WinHTTP finds itself.
    const std::wstring agent = windows::widen(wanted.user_agent);
    InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {};
    if (!set_dword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) return {};

    InternetHandle connection(
        WinHttpConnect(session.get(), windows::widen(host).c_str(), url->port().value_or(INTERNET_DEFAULT_HTTPS_PORT), 0));
    if (!connection) return {};
    // The path and query as the URL parser serialised them, sent unchanged.
    const std::wstring object = windows::widen(url->pathname() + url->search());
    const wchar_t* accept[] = {L"*/*", nullptr};
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              accept,
                                              WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                  WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request || !set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES)) return {};

    if (!limit_to_time_left(request.get(), wanted.deadline) ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !limit_to_time_left(request.get(), wanted.deadline) || !WinHttpReceiveResponse(request.get(), nullptr))
        return {};

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status > 999)
        return {};
    HttpsAnswer answer;
    answer.status = static_cast<int>(status);
    answer.location = first_location(request.get());
    if (status <= 299) answer.body_complete = read_body(request.get(), wanted, answer.body);
    return answer;
}

}  // namespace solvane::platform
