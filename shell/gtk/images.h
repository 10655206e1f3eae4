// Images the program hands over as PNG bytes (its icon, the tray's pixmaps), decoded once here.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "shell/gtk/glib_ptr.h"

namespace solvane::gtk {

/// The PNG as a pixbuf; null when it is no readable PNG.
[[nodiscard]] GRef<GdkPixbuf> decode_png(std::string_view png);

}  // namespace solvane::gtk
