// Names for downloads: a safe file name from whatever path the web view
// proposes, and the first free path for it in the download folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace solvane {

/// A path as UTF-8 text, and UTF-8 text as a path, alike on every platform: the narrow
/// conversions of std::filesystem follow the system's code page on Windows.
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_of_utf8(std::string_view text);

/// The name used when nothing usable is left of the proposed one.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "Solvane-Download";

/// How a file system counts the length of a name.
enum class NameUnit { Utf8Bytes, Utf16Units };
/// The longest file name a file system takes.
struct FileNameLimit {
    NameUnit unit;
    std::size_t max;
};
/// The common Linux file systems: 255 bytes of UTF-8.
inline constexpr FileNameLimit UTF8_NAME_LIMIT{NameUnit::Utf8Bytes, 255};
/// NTFS and the other Windows file systems: 255 UTF-16 code units.
inline constexpr FileNameLimit UTF16_NAME_LIMIT{NameUnit::Utf16Units, 255};

/// Room kept in a download's name for what the web engine appends to it while the file is
/// incomplete (".wkdownload" and the like).
inline constexpr std::size_t DOWNLOAD_NAME_MARGIN = 16;
/// The limit for a download's name: the file system's, less the margin.
[[nodiscard]] constexpr FileNameLimit download_name_limit(FileNameLimit limit)
{
    return {limit.unit, limit.max > DOWNLOAD_NAME_MARGIN ? limit.max - DOWNLOAD_NAME_MARGIN : limit.max};
}

/// A file name from the proposed path: its last component, without separators, reserved,
/// control, bidirectional format, invisible or separator characters (other than the blank), blanks and full stops at the ends; valid UTF-8,
/// never empty and within `limit` (shortened keeping its extension).
[[nodiscard]] std::string download_file_name(std::string_view proposed_path, FileNameLimit limit);
/// The n-th name tried for `name` when it is taken: "stem (n).ext" within `limit` (n >= 2).
[[nodiscard]] std::string numbered_name(std::string_view name, std::uint64_t n, FileNameLimit limit);
/// folder/name, or the first free "stem (n).ext" for n = 2, 3, ..., each within `limit`;
/// `name` must be a bare file name.
[[nodiscard]] std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name,
                                                   FileNameLimit limit);

}  // namespace solvane
