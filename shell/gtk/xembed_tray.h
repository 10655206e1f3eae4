// The older tray icon (GtkStatusIcon, XEmbed) for X11 panels that know no StatusNotifierItem
// host (i3bar, older panels), and the menu as widgets: the icon's right click shows it, and so
// does a host that asks the item to show its menu itself.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/shell.h"

namespace solvane::gtk {

class XembedTray {
public:
    /// `spec` (its menu and handlers) outlives this object; `image` is used without an icon name.
    XembedTray(const TraySpec& spec, std::string icon_name, GRef<GdkPixbuf> image)
        : spec_(spec), icon_name_(std::move(icon_name)), image_(std::move(image))
    {
    }
    ~XembedTray();
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    /// The menu's widgets, one for each entry of the spec.
    [[nodiscard]] expected<void, ShellError> build_menu();
    void popup_menu();
    /// The check mark of the entry at `index` of the spec's menu, without calling its handler.
    void set_checked(std::size_t index, bool checked);
    /// Shows the icon in an XEmbed tray (made only when first shown: it docks as soon as it
    /// exists) or hides it. Only X11 has such trays.
    void show(bool shown);
    /// An XEmbed tray holds the icon.
    [[nodiscard]] bool is_embedded() const;

private:
    static void on_menu_item_activate(GtkMenuItem* item, gpointer data);
    static void on_status_activate(GtkStatusIcon*, gpointer data);
    static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data);

    const TraySpec& spec_;
    std::string icon_name_;
    GRef<GdkPixbuf> image_;
    GRef<GtkWidget> menu_;
    std::vector<GtkWidget*> menu_items_;  // owned by menu_, by entry
    GRef<GtkStatusIcon> status_icon_;
};

}  // namespace solvane::gtk
