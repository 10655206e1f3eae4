// Showing a finished download: Explorer opens the folder with the file selected.
#pragma once

#include <filesystem>

namespace solvane::windows {

/// False when the file cannot be named to the shell or Explorer refuses; nothing is shown then.
bool reveal_file(const std::filesystem::path& file);

}  // namespace solvane::windows
