// The notification-area icon on Linux desktops.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace solvane::gtk {

class ShellState;
class TrayIcon;

struct TrayIconDeleter {
    void operator()(TrayIcon* icon) const;
};
/// The icon on the bus and on the screen; gone from both when released.
using TrayIconPtr = std::unique_ptr<TrayIcon, TrayIconDeleter>;

/// Builds the icon and its menu on the loop thread; it lives until the shell tears down.
[[nodiscard]] expected<TrayIconPtr, ShellError> build_tray(ShellState& shell, TraySpec spec);
/// What the program holds: carries every call to the loop thread.
[[nodiscard]] std::shared_ptr<Tray> tray_handle(std::shared_ptr<ShellState> shell);

}  // namespace solvane::gtk
