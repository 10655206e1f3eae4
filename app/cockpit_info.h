// Asking a cockpit to describe itself: one HTTPS GET of its info endpoint,
// decoded and validated, every failure reduced to one German sentence.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/json.h"
#include "core/url.h"

namespace solvane {

/// No answer arrived: name, connection, TLS, protocol, time limit, or a redirect that is not followed.
inline constexpr std::string_view MSG_NO_CONNECTION =
    "Keine Verbindung zu Ihrem Cockpit. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.";
/// Something answered, but not with a valid self-description of a cockpit of this service.
inline constexpr std::string_view MSG_NOT_A_COCKPIT =
    "Unter dieser Adresse antwortet kein Solvane-Cockpit. Bitte prüfen Sie die Schreibweise.";

/// Why a cockpit gave no self-description.
enum class InfoError { NoConnection, NotACockpit };
/// The German sentence the page shows for an error.
[[nodiscard]] std::string_view message(InfoError error);

/// The whole exchange, from connecting until the body has been read, across redirects.
inline constexpr std::chrono::milliseconds INFO_TIME_LIMIT{10'000};

/// Blocks until the cockpit's validated self-description or an error, at most `time_limit`
/// (finding the way through the desktop's proxy settings included); thread-safe, keeps no state.
[[nodiscard]] expected<DesktopInfo, InfoError> fetch_desktop_info(const Url& cockpit_address,
                                                                  std::chrono::milliseconds time_limit = INFO_TIME_LIMIT);

}  // namespace solvane
