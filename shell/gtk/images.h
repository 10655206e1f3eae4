// Images the program hands over as PNG bytes (its icon, the tray's pixmaps), decoded once here.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/gtk/glib_ptr.h"

namespace solvane::gtk {

/// The PNG as a pixbuf; null when it is no readable PNG.
[[nodiscard]] GRef<GdkPixbuf> decode_png(std::string_view png);

/// A square image as a StatusNotifierItem carries it: ARGB32, four bytes a pixel in network byte order.
struct ArgbPixmap {
    int size = 0;
    std::vector<std::uint8_t> argb;
};

/// The pixbuf's top left square (an icon is square; a wider one loses its right part), opaque
/// where it has no alpha.
[[nodiscard]] ArgbPixmap to_argb_pixmap(GdkPixbuf* pixbuf);

}  // namespace solvane::gtk
