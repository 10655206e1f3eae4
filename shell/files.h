// The file and clock primitives of the program's own files (event log, settings), one
// implementation per platform (shell/linux/files.cpp, shell/windows/files.cpp), chosen by
// the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace solvane::platform {

/// Whole seconds since 1970-01-01 00:00:00 UTC from the precise wall clock; 0 before 1970.
[[nodiscard]] std::int64_t wall_clock_seconds();
/// Appends the bytes in one write at the end of the file, creating it but never truncating it;
/// other programs may read, write and delete the file meanwhile. False when the line is lost.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);
/// Writes `content` to `temp` (created or truncated) and moves it over `file` in one step, so
/// readers see the old or the new file, never a torn one. False on failure; the old file stays,
/// a temp file may be left behind.
[[nodiscard]] bool replace_file(const std::filesystem::path& file, std::string_view content,
                                const std::filesystem::path& temp);

}  // namespace solvane::platform
