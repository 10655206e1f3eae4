// The built-in page files, compiled into the program from ui/.
#pragma once

#include <vector>

#include "shell/shell.h"

namespace solvane {

/// index.html, setup.css, setup.js, solvane-logo.png and the trouble page stoerung.html with
/// stoerung.js, with their MIME types.
[[nodiscard]] const std::vector<BuiltInFile>& built_in_files();
/// The program's icon as PNG files "/icon-<size>.png", drawn from ui/solvane-icon.svg.
[[nodiscard]] const std::vector<BuiltInFile>& program_icon_files();

}  // namespace solvane
