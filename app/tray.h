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

/// The seven entries top to bottom; the check mark is `autostart_on`.
[[nodiscard]] std::vector<TrayMenuEntry> tray_menu(bool autostart_on);
/// The question asked before another business is set up, naming the one set up now.
[[nodiscard]] ConfirmSpec change_question(std::string_view business);
/// Builds the tray icon and its menu; logs "Taskleistensymbol angelegt" on success.
expected<void, ShellError> create_tray(App& app);
/// The menu dispatcher: acts on the entry's id, ignores every other text.
void on_tray_menu(App& app, std::string_view id);
/// A click on the icon: the left one brings the main window to the front.
void on_tray_click(App& app, TrayClick click);

}  // namespace solvane
