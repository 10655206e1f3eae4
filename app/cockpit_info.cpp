#include "app/cockpit_info.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.h"
#include "shell/https.h"

namespace solvane {
namespace {

using Clock = std::chrono::steady_clock;

// The info endpoint, relative to the cockpit address.
constexpr std::string_view INFO_PATH = "api/v1/desktop/info";

constexpr int MAX_REDIRECTS = 10;
// A self-description is a few hundred bytes; a larger body is not a cockpit's, and an
// endless one must not fill memory for ten seconds.
constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

[[nodiscard]] bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

[[nodiscard]] bool is_success(int status) { return status >= 200 && status <= 299; }

[[nodiscard]] unexpected<InfoError> fail(InfoError error) { return unexpected(error); }

}  // namespace

std::string_view message(InfoError error)
{
    switch (error) {
    case InfoError::NoConnection: return MSG_NO_CONNECTION;
    case InfoError::NotACockpit: return MSG_NOT_A_COCKPIT;
    }
    return MSG_NO_CONNECTION;
}

expected<DesktopInfo, InfoError> fetch_desktop_info(const Url& cockpit_address, std::chrono::milliseconds time_limit)
{
    auto target = parse_url(INFO_PATH, &cockpit_address);
    if (!target) return fail(InfoError::NotACockpit);

    // We follow redirects ourselves: the Location is resolved with our own URL parser,
    // only https targets are followed, and one deadline covers the whole chain.
    platform::HttpsRequest request;
    request.user_agent = "Solvane-Programm/" + std::string(APP_VERSION);
    request.deadline = Clock::now() + time_limit;
    request.max_body = MAX_BODY_BYTES;
    for (int redirects = 0;; ++redirects) {
        request.url = target->href();
        if (Clock::now() >= request.deadline) return fail(InfoError::NoConnection);
        const auto answer = platform::https_get(request);
        // No answer at all: name, connection, TLS, protocol, or the time ran out before the headers.
        if (answer.status == 0) return fail(InfoError::NoConnection);

        if (is_redirect(answer.status) && answer.location) {
            // A Location that does not resolve is no usable target: the redirect is the answer.
            auto next = parse_url(*answer.location, &*target);
            if (!next) return fail(InfoError::NotACockpit);
            if (redirects == MAX_REDIRECTS) return fail(InfoError::NoConnection);
            // Never leave TLS: a redirect to http or any other scheme is not followed.
            if (next->scheme() != "https") return fail(InfoError::NoConnection);
            target = std::move(next);
            continue;
        }
        if (!is_success(answer.status)) return fail(InfoError::NotACockpit);
        // The headers arrived; an incomplete body broke off (time limit, size limit, connection).
        if (!answer.body_complete) return fail(InfoError::NotACockpit);

        auto info = decode_desktop_info(answer.body);
        if (!info || !validate_desktop_info(*info)) return fail(InfoError::NotACockpit);
        return std::move(*info);
    }
}

}  // namespace solvane
