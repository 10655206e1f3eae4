// The start with the computer on a Linux desktop: an XDG autostart entry of the
// user's own, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which the desktop
// runs at sign-in. Desktops switch an entry off by writing Hidden=true or
// X-GNOME-Autostart-enabled=false into it; such an entry counts as not enabled.
// The operations are those of shell/autostart.h; here are the file's own rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/autostart.h"

namespace solvane {

using platform::AutostartEntry;

/// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
[[nodiscard]] std::filesystem::path autostart_file(const AutostartEntry& entry);
/// The desktop entry that starts the program with its arguments, switched on.
[[nodiscard]] std::string autostart_desktop_entry(const AutostartEntry& entry);
/// True unless the text's [Desktop Entry] group switches the entry off.
[[nodiscard]] bool autostart_text_enabled(std::string_view text);

}  // namespace solvane
