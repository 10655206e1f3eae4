// The parts of the Windows file primitives (shell/files.h) that tests reach on their own.
#pragma once

#include <cstdint>
#include <filesystem>

namespace solvane::platform {

/// A Windows file time (100 ns since 1601) as whole seconds since 1970; 0 before 1970.
[[nodiscard]] std::int64_t seconds_since_1970(std::uint64_t file_time);
/// Renames through an open handle of `from` with replace-if-exists: the fallback of replace_file.
[[nodiscard]] bool rename_by_handle(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace solvane::platform
