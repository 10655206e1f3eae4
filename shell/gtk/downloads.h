// Downloads of every window, through the web context's download signals.
#pragma once

namespace solvane::gtk {

class ShellState;

/// Routes each download to the download hooks of the window it started in.
void watch_downloads(ShellState& shell);

}  // namespace solvane::gtk
