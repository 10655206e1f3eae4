// The preset on Linux: a JSON file that configuration management drops on every desk.
#pragma once

#include <cstddef>
#include <filesystem>

#include "shell/preset.h"

namespace solvane {

/// Where the administrator puts the preset; writable only by root.
inline constexpr const char* PRESET_FILE = "/etc/solvane-desktop/voreinstellung.json";
/// A preset holds a few short members; a larger file is not one.
inline constexpr std::size_t MAX_PRESET_BYTES = 64 * 1024;

/// The file at `file` read as a preset: nothing when there is no such file (or folder).
[[nodiscard]] platform::PresetFound read_preset_file(const std::filesystem::path& file);

}  // namespace solvane
