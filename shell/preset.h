// The administrator's preset, where each system keeps what an administrator sets for every
// user: a file under /etc on Linux (shell/linux/preset.cpp), a policy key under
// HKEY_LOCAL_MACHINE on Windows (shell/windows/preset.cpp), chosen by the build. Its place is
// fixed and no user setting moves it: a preset that a user could point elsewhere would fix
// nothing.
#pragma once

#include <optional>
#include <string>

#include "core/expected.h"
#include "core/preset_file.h"

namespace solvane::platform {

/// What reading the preset found: nothing (no preset on this computer), the preset, or why
/// what is there cannot be used (a German phrase for the event log, naming the place).
using PresetFound = expected<std::optional<Preset>, std::string>;

/// Reads the preset from this system's place for it.
[[nodiscard]] PresetFound read_system_preset();

}  // namespace solvane::platform
