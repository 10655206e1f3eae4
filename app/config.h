// The fixed configuration the program hands the window shell.
#pragma once

#include <string_view>

#include "app/identity.h"
#include "shell/shell.h"

namespace solvane {

/// The window placement file, in the folder of the settings file.
inline constexpr std::string_view PLACEMENT_FILE_NAME = ".window-state.json";

/// The placement memory's settings: every window remembered under its own label, with
/// size, position, maximised, frame and full screen, never visibility (a quiet start stays hidden).
[[nodiscard]] PlacementSettings placement_settings(const std::filesystem::path& config_home);

/// The security policy of the built-in pages, one header value.
[[nodiscard]] std::string page_security_policy();
/// Identity, built-in files, their policy and the link scheme.
[[nodiscard]] ShellConfig build_config();

}  // namespace solvane
