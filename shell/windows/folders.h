// The per-user folders on Windows, from the shell's known folders: the program's configuration
// (settings, placement) in RoamingAppData, its log in LocalAppData, downloads in the user's
// Downloads folder. They serve the shell interface's path service (config_dir, log_dir,
// download_dir) the way XDG folders serve it on Linux.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace solvane::windows {

/// RoamingAppData\<identifier>.
[[nodiscard]] std::optional<std::filesystem::path> config_folder(std::string_view identifier);
/// LocalAppData\<identifier>\logs.
[[nodiscard]] std::optional<std::filesystem::path> log_folder(std::string_view identifier);
/// The user's Downloads known folder (moved wherever the user moved it).
[[nodiscard]] std::optional<std::filesystem::path> download_folder();
/// The window placement file: RoamingAppData\<identifier>\<file_name>.
[[nodiscard]] std::optional<std::filesystem::path> placement_file(std::string_view identifier,
                                                                  std::string_view file_name);

}  // namespace solvane::windows
