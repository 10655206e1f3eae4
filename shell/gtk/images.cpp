/*
 * Decodes PNG bytes into a pixbuf, and flattens a pixbuf into the square ARGB bytes a tray item
 * carries.
 */
#include "shell/gtk/images.h"

#include <algorithm>

namespace solvane::gtk {

GRef<GdkPixbuf> decode_png(std::string_view png)
{
    auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                                 png.size(), nullptr);
    // The loader must be closed even after a failed write; closing also fails on truncated data,
    // so both results count.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return nullptr;
    // The loader owns this pixbuf; a reference of our own keeps it once the loader is gone.
    return GRef<GdkPixbuf>::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

ArgbPixmap to_argb_pixmap(GdkPixbuf* pixbuf)
{
    // RGBA in memory order, whatever the source had.
    auto rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    ArgbPixmap pixmap;
    pixmap.size = std::min(width, height);
    pixmap.argb.reserve(static_cast<std::size_t>(pixmap.size) * pixmap.size * 4);
    for (int y = 0; y < pixmap.size; ++y) {
        for (int x = 0; x < pixmap.size; ++x) {
            // Rows may be padded, hence the stride. RGBA 10, 20, 30, 255 is stored as 255, 10, 20,
            // 30.
            const guint8* p = pixels + y * stride + x * 4;
            pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
        }
    }
    return pixmap;
}

}  // namespace solvane::gtk
