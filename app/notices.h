// What the program tells the user of its own accord: that it lives on in the background, how a
// download ended, how the browser sign-in goes. A desktop notification where the desktop has a
// notification service, else the same as a note over the window's page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "shell/shell.h"

namespace solvane {

inline constexpr std::string_view BACKGROUND_NOTICE =
    "Solvane läuft im Hintergrund weiter. Über das Symbol im Infobereich öffnen Sie es wieder.";
inline constexpr std::string_view SIGN_IN_NOTE = "Die Anmeldung wurde in Ihrem Browser geöffnet. Danach geht es hier weiter.";
inline constexpr std::string_view SIGN_IN_BROWSER_FAILED =
    "Der Browser konnte nicht geöffnet werden. Bitte richten Sie einen Standardbrowser ein und melden Sie sich dann "
    "erneut an.";
inline constexpr std::string_view SIGN_IN_EXPIRED = "Die Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.";
inline constexpr std::string_view DOWNLOAD_SAVED = " gespeichert";
inline constexpr std::string_view DOWNLOAD_FAILED = "Download fehlgeschlagen: ";
inline constexpr std::string_view ACTION_OPEN = "oeffnen";
inline constexpr std::string_view ACTION_REVEAL = "ordner";

/// The main window is closed: hidden when a notification area shows the tray icon (the first
/// time in a run with a notice that the program lives on there), else minimised, so that it
/// stays in the task list and the program can be found and ended.
void close_main_window(App& app);

/// A download from the window with this label ended. `name` is the file's name as saved (or as
/// it would have been); `path` the saved file.
void tell_download_result(App& app, std::string_view label, std::string_view name,
                          const std::optional<std::filesystem::path>& path, bool succeeded);

/// A note over a window's page, with nothing to press but its close button.
void show_note(App& app, std::string_view label, std::string_view text);
void close_note(App& app, std::string_view label);

/// The address under which the system opens a local file.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

}  // namespace solvane
