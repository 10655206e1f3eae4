// The start with the computer on a Linux desktop: an XDG autostart entry of the
// user's own, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which the desktop
// runs at sign-in. Desktops switch an entry off by writing Hidden=true or
// X-GNOME-Autostart-enabled=false into it; such an entry counts as not enabled.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace solvane {

struct AutostartEntry {
    std::filesystem::path config_home;
    std::string identifier;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string display_name;
    std::string comment;
    std::string icon_name;
};

/// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
[[nodiscard]] std::filesystem::path autostart_file(const AutostartEntry& entry);
/// The desktop entry that starts the program with its arguments, switched on.
[[nodiscard]] std::string autostart_desktop_entry(const AutostartEntry& entry);
/// True unless the text's [Desktop Entry] group switches the entry off.
[[nodiscard]] bool autostart_text_enabled(std::string_view text);

/// Writes the entry, switched on (an entry the desktop switched off is switched on again).
expected<void, std::string> enable_autostart(const AutostartEntry& entry);
/// Removes the entry; one that is missing is no error.
expected<void, std::string> disable_autostart(const AutostartEntry& entry);
/// Whether the entry exists and is switched on; an error when it cannot be read.
[[nodiscard]] expected<bool, std::string> autostart_enabled(const AutostartEntry& entry);

}  // namespace solvane
