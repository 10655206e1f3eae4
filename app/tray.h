// The tray icon and its menu: the user's way back to a hidden main window,
// and the only way to switch the start with the computer or to quit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/expected.h"
#include "shell/shell.h"

namespace solvane {

inline constexpr std::string_view TRAY_ID = "solvane";
inline constexpr std::string_view MENU_OPEN = "open";
inline constexpr std::string_view MENU_RELOAD = "reload";
inline constexpr std::string_view MENU_AUTOSTART = "autostart";
inline constexpr std::string_view MENU_CHANGE = "change";
inline constexpr std::string_view MENU_QUIT = "quit";

/// Why "Anderen Betrieb einrichten …" is disabled.
inline constexpr std::string_view HINT_BUSINESS_FIXED = "Ihr Administrator hat den Betrieb festgelegt.";
/// Why "Mit dem Computer starten" is disabled.
inline constexpr std::string_view HINT_AUTOSTART_FORCED =
    "Ihr Administrator hat festgelegt, ob Solvane mit dem Computer startet.";

/// The seven entries top to bottom; the check mark is `autostart_on`. What the preset fixes
/// is shown disabled, with the reason as the entry's hint.
[[nodiscard]] std::vector<TrayMenuEntry> tray_menu(bool autostart_on, const Preset& preset = Preset{});
/// Makes the start entry as the preset forces it (nothing without a preset); logs a change.
void keep_forced_autostart(App& app);
/// The question asked before another business is set up, naming the one set up now.
[[nodiscard]] ConfirmSpec change_question(std::string_view business);
/// Builds the tray icon and its menu; logs "Taskleistensymbol angelegt" on success.
expected<void, ShellError> create_tray(App& app);
/// The menu dispatcher: acts on the entry's id, ignores every other text.
void on_tray_menu(App& app, std::string_view id);
/// A click on the icon: the left one brings the main window to the front.
void on_tray_click(App& app, TrayClick click);

}  // namespace solvane
