// The built-in page files, compiled into the program from ui/.
#pragma once

#include <vector>

#include "shell/shell.h"

namespace solvane {

/// index.html, setup.css, setup.js and solvane-logo.png with their MIME types.
[[nodiscard]] const std::vector<BuiltInFile>& built_in_files();

}  // namespace solvane
