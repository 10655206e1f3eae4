#include "shell/gtk/x11_display.h"

#include <gdk/gdkx.h>
#include <unistd.h>

namespace solvane::gtk {

namespace {

void (*connection_lost)() = nullptr;

int on_io_error(Display*)
{
    if (connection_lost) connection_lost();
    _exit(1);
}

}  // namespace

bool is_x11_display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

void on_x11_connection_lost(void (*lost)())
{
    if (!is_x11_display()) return;
    connection_lost = lost;
    // Replaces GDK's own handler, which ends the process with status 1 at once.
    XSetIOErrorHandler(on_io_error);
}

}  // namespace solvane::gtk
