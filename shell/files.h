// The file and clock primitives of the program's own files (event log, settings), one
// implementation per platform (shell/linux/files.cpp, shell/windows/files.cpp), chosen by
// the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/files.h"

namespace solvane::platform {

/// Whole seconds since 1970-01-01 00:00:00 UTC from the precise wall clock; 0 before 1970.
[[nodiscard]] std::int64_t wall_clock_seconds();
/// Appends the bytes in one write at the end of the file, creating it but never truncating it;
/// other programs may read, write and delete the file meanwhile. A new file is the user's
/// alone (0600 where files have modes). False when the line is lost.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);
/// Writes `content` to `temp` (created or truncated) and moves it over `file` in one step, so
/// readers see the old or the new file, never a torn one; creates the folder first. False on
/// failure; the old file stays, a temp file may be left behind. `before` runs ahead of each step
/// (tests stop the writer there).
[[nodiscard]] bool replace_file(const std::filesystem::path& file, std::string_view content,
                                const std::filesystem::path& temp,
                                const std::function<void(FileStep)>& before = {});
/// The whole file, or nothing when it cannot be read, is no regular file (a FIFO or a device is
/// never waited for) or holds more than `max_bytes`.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes);
/// The longest file name the user's file systems take (for downloads): 255 bytes of UTF-8 on
/// Linux, 255 UTF-16 code units on Windows.
[[nodiscard]] FileNameLimit file_name_limit();
/// Takes the access bits `bits` away from the file or folder where files have them, and adds
/// none (a file its user made read-only stays so); a link is left alone. Elsewhere (Windows)
/// nothing: the user's profile folders are the user's alone already.
void take_away_access(const std::filesystem::path& path, unsigned bits);
/// Creates the folder with every missing parent, new ones the user's alone (0700 where
/// folders have modes). False when it is not there afterwards.
[[nodiscard]] bool create_folders(const std::filesystem::path& folder);
/// Deletes the file, a read-only one too. False when it is still there.
bool remove_file(const std::filesystem::path& file);

}  // namespace solvane::platform
