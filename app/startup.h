// How the program comes up: the quiet-start flag, the startup hook that runs
// once the event loop does, and the run events it logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/expected.h"
#include "shell/shell.h"

namespace solvane {

/// True when one argument, the program path included, is exactly "--autostart".
[[nodiscard]] bool autostart_flag(const std::vector<std::string_view>& args);
/// Opens the log, writes the start line, builds the main window; an error stops the program.
expected<void, std::string> startup_hook(App& app, bool autostart);
/// Logs "Programm bereit" and "Programm beendet"; nothing else.
void on_run_event(App& app, RunEvent event);
/// The German sentence for a file that could not be written or read.
[[nodiscard]] std::string file_error_message(const FileError& error);
/// A second start of the program: a lone return link is handled first, then the window comes forward.
void on_second_start(App& app, const std::vector<std::string>& args);

}  // namespace solvane
