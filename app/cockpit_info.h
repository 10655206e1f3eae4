// Asking a cockpit to describe itself: one HTTPS GET of its info endpoint,
// decoded and validated, every failure reduced to one German sentence.
#pragma once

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

/// Blocks until the cockpit's validated self-description or one of the two messages; thread-safe, keeps no state.
[[nodiscard]] expected<DesktopInfo, std::string> fetch_desktop_info(const Url& cockpit_address);

}  // namespace solvane
