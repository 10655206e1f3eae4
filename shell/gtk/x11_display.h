// What the shell needs of X11 itself, kept apart: Xlib's headers define macros
// (None, Status, Bool, ...) that collide with ordinary names elsewhere.
#pragma once

namespace solvane::gtk {

/// True when GDK draws on an X server, where window positions are known and can be set.
[[nodiscard]] bool is_x11_display();
/// When the X connection breaks (the server has gone), `lost` runs and must end the
/// process; Xlib would end it if it returned. Does nothing on other displays.
void on_x11_connection_lost(void (*lost)());

}  // namespace solvane::gtk
