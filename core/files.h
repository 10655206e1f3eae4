// Names for downloads: a safe file name from whatever path the web view
// proposes, and the first free path for it in the download folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace solvane {

/// The name used when nothing usable is left of the proposed one.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "Solvane-Download";

/// A file name from the proposed path: its last component, without separators, reserved or
/// control characters, blanks and full stops at the ends; valid UTF-8 and never empty.
[[nodiscard]] std::string download_file_name(std::string_view proposed_path);
/// folder/name, or the first free "stem (n).ext" for n = 2, 3, ...; `name` must be a bare file name.
[[nodiscard]] std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace solvane
