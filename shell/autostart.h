// Start with the computer: a per-user start entry that runs the program with its arguments
// when the user signs in. One implementation per platform, chosen by the build: the Run and
// StartupApproved\Run registry values on Windows (shell/windows/autostart.cpp), an XDG
// autostart file on Linux (shell/linux/autostart.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/expected.h"

namespace solvane::platform {

/// What the start entry starts and under which name. Each platform uses what its entries hold.
struct AutostartEntry {
    std::string name;                    // the program's display name (the Run value's name on Windows)
    std::filesystem::path program;       // the full path of the running executable
    std::vector<std::string> arguments;  // e.g. {"--autostart"}
    std::string identifier;              // names the entry where it is a file: <identifier>.desktop
    std::string comment;                 // a line about the program, where start-up lists show one
    std::string icon_name;               // the icon theme's name of the program's icon
    std::filesystem::path config_home;   // the user's configuration folder, where entries are files
};

/// Writes the start entry and marks it approved; the reason text is for diagnostics only.
expected<void, std::string> enable_autostart(const AutostartEntry& entry);
/// Removes the start entry; one that is already missing is no error.
expected<void, std::string> disable_autostart(const AutostartEntry& entry);
/// Whether the entry exists and the user has not switched it off in the system's start-up list.
[[nodiscard]] expected<bool, std::string> autostart_enabled(const AutostartEntry& entry);

}  // namespace solvane::platform
