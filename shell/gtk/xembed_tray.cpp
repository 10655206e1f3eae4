/*
 * Builds a GTK menu from the tray spec and shows it from a GtkStatusIcon or on request. Activating
 * a menu entry reads the id stored on its widget and passes it to the spec's menu handler; a left
 * activation of the icon goes to the click handler. The signal handlers receive a bare pointer to
 * this object, so the destructor disconnects them. build_menu has to run before popup_menu or
 * set_checked can have an effect, while the icon itself works without a menu.
 */
#include "shell/gtk/xembed_tray.h"

#include "shell/gtk/x11_display.h"

namespace solvane::gtk {

namespace {
constexpr const char* ENTRY_ID_KEY = "tray-menu-entry-id";
}

// Runs while the members still exist: the pointers in menu_items_ are borrowed and stay valid
// because menu_ is released only after this body.
XembedTray::~XembedTray()
{
    if (status_icon_) g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
    for (GtkWidget* item : menu_items_) g_signal_handlers_disconnect_by_data(item, this);
}

expected<void, ShellError> XembedTray::build_menu()
{
    menu_ = GRef<GtkWidget>::sink(gtk_menu_new());
    for (const auto& item : spec_.menu) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case TrayEntryKind::Separator: widget = gtk_separator_menu_item_new(); break;
        case TrayEntryKind::Check:
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            // Set before "activate" is connected, because changing the mark emits that signal and
            // the starting state would be reported as a click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            break;
        case TrayEntryKind::Item: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
        }
        if (!widget) return unexpected(ShellError("a tray menu entry cannot be built"));
        if (item.kind != TrayEntryKind::Separator) {
            gtk_widget_set_sensitive(widget, item.enabled);
            if (!item.hint.empty()) gtk_widget_set_tooltip_text(widget, item.hint.c_str());
            g_object_set_data_full(G_OBJECT(widget), ENTRY_ID_KEY, g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
        // Separators are stored too, which keeps positions equal to those in spec_.menu: for item,
        // separator, check, the check is at index 2.
        menu_items_.push_back(widget);
    }
    gtk_widget_show_all(menu_.get());
    return {};
}

void XembedTray::popup_menu()
{
    if (menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr);
}

void XembedTray::set_checked(std::size_t index, bool checked)
{
    if (index >= menu_items_.size() || !GTK_IS_CHECK_MENU_ITEM(menu_items_[index])) return;
    GtkWidget* widget = menu_items_[index];
    // GTK emits "activate" when the mark changes; blocking this one handler keeps a change made by
    // the program from coming back as a user's choice.
    g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(on_menu_item_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(on_menu_item_activate), this);
}

void XembedTray::show(bool shown)
{
    // XEmbed docks X11 windows: a Wayland session has no such tray, only StatusNotifierItem hosts.
    if (!is_x11_display()) return;
    // Hiding an icon that was never shown must not create one.
    if (!status_icon_ && !shown) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_icon_) {
        if (!icon_name_.empty()) {
            status_icon_ = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_icon_name(icon_name_.c_str()));
        } else if (image_) {
            status_icon_ = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(image_.get()));
        }
        if (!status_icon_) return;
        gtk_status_icon_set_name(status_icon_.get(), spec_.id.c_str());
        gtk_status_icon_set_title(status_icon_.get(), spec_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(status_icon_.get(), spec_.tooltip.c_str());
        g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(on_status_activate), this);
        g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(on_status_popup), this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), shown);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

bool XembedTray::is_embedded() const
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = status_icon_ && gtk_status_icon_is_embedded(status_icon_.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return embedded;
}

void XembedTray::on_menu_item_activate(GtkMenuItem* item, gpointer data)
{
    try {
        auto& tray = *static_cast<XembedTray*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ENTRY_ID_KEY));
        // The id is passed as a copy, so it outlives the widget's data if the handler destroys the
        // menu.
        if (id && tray.spec_.on_menu && gtk_widget_is_sensitive(GTK_WIDGET(item))) tray.spec_.on_menu(std::string(id));
    } catch (...) {
    }
}

void XembedTray::on_status_activate(GtkStatusIcon*, gpointer data)
{
    try {
        auto& tray = *static_cast<XembedTray*>(data);
        if (tray.spec_.on_click) tray.spec_.on_click(TrayClick::Left);
    } catch (...) {
    }
}

void XembedTray::on_status_popup(GtkStatusIcon*, guint, guint, gpointer data)
{
    try {
        static_cast<XembedTray*>(data)->popup_menu();
    } catch (...) {
    }
}

}  // namespace solvane::gtk
