// Names for downloads: a safe file name from whatever path the web view
// proposes, and the first free path for it in the download folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace solvane {

/// The name used when nothing usable is left of the proposed one.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "Solvane-Download";

/// The longest file name, in bytes, that common file systems take.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

/// A file name from the proposed path: its last component, without separators, reserved or
/// control or bidirectional format characters, blanks and full stops at the ends; valid UTF-8,
/// never empty and at most MAX_FILE_NAME_BYTES long (shortened keeping its extension).
[[nodiscard]] std::string download_file_name(std::string_view proposed_path);
/// folder/name, or the first free "stem (n).ext" for n = 2, 3, ...; `name` must be a bare file name.
[[nodiscard]] std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace solvane
