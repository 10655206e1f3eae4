// The setup page's three commands and the two operations that open a cockpit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/expected.h"
#include "core/url.h"

namespace solvane {

inline constexpr std::string_view MSG_INTERNAL = "Interner Fehler im Programm.";
inline constexpr std::string_view MSG_NO_WINDOW = "Das Programmfenster fehlt.";
inline constexpr std::string_view MSG_OPEN_FAILED = "Das Cockpit konnte nicht geöffnet werden.";
/// The business is fixed by the administrator's preset and the input names another one.
inline constexpr std::string_view MSG_BUSINESS_FIXED =
    "Ihr Administrator hat den Betrieb für dieses Programm festgelegt; ein anderer lässt sich nicht einrichten.";

/// The setup page's note above the field when the preset's cockpit cannot be used.
[[nodiscard]] std::string preset_unusable_message(std::string_view reason);

/// Why a cockpit could not be opened in the main window.
enum class OpenError { Internal, NoWindow, OpenFailed };
/// The German sentence the page shows for an error.
[[nodiscard]] std::string_view message(OpenError error);

/// A command's JSON result, or the German sentence the page shows.
using CommandResult = expected<nlohmann::ordered_json, std::string>;
/// Answers the page; called once, from the task's thread.
using CommandReply = std::function<void(CommandResult)>;

/// {"state":"setup"|"opening"} or {"state":"offline"|"update","message":…}; "setup" carries a
/// "message" when the administrator's preset names no usable cockpit, and every state
/// "fixed": true when the business may not be changed.
/// `automatic`: the page retries by itself; a failure like the last one is not logged again.
[[nodiscard]] CommandResult resume(App& app, bool automatic = false);
/// {"brand_name","demo","logo_url","update"} of the cockpit the input names.
[[nodiscard]] CommandResult check_address(App& app, std::string_view input);
/// Stores the checked cockpit and opens it; null.
[[nodiscard]] CommandResult connect(App& app, std::string_view input);

/// The start page: the path resolved against the cockpit address, or the address itself.
[[nodiscard]] Url cockpit_start_url(const Url& cockpit_address, std::string_view cockpit_path);
/// Fills the allow-list, then sends the main window to the target.
expected<void, OpenError> open_cockpit(App& app, const Url& cockpit_address,
                                         const std::vector<std::string>& identity_origins, const Url& target);

/// The cockpit a start opens, from the preset and the stored address (see plan_cockpit).
[[nodiscard]] CockpitPlan plan_start(App& app);
/// Stores the preset's cockpit as the user's own and logs it, once its cockpit has answered.
void adopt_preset(App& app, const Url& cockpit_address);

/// Starts a known command as a task of its own and reports it handled; any other name is not handled.
bool dispatch_command(App& app, std::string_view name, const nlohmann::json& args, CommandReply reply);

}  // namespace solvane
