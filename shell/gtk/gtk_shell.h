// The window shell on GTK 3 and WebKitGTK: the program's entry into the event loop.
#pragma once

#include "shell/shell.h"

namespace solvane {

/// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] std::filesystem::path user_config_home();

/// Initialises GTK and the web engine, runs `program.startup` and then Ready on the
/// event-loop thread, and runs the loop until Shell::exit; answers the exit code
/// (config.start_failed's when GTK cannot start or the startup hook fails).
[[nodiscard]] int run_gtk_shell(const ShellConfig& config, ShellProgram program, int argc, char** argv);

}  // namespace solvane
