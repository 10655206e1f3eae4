// The notification-area icon, served two ways:
//
// - a StatusNotifierItem on the session bus with its menu as a DBusMenu object.
//   KDE Plasma, XFCE, LXQt, Cinnamon, Budgie and GNOME with the AppIndicator
//   extension show these: a host registers with the StatusNotifierWatcher, the
//   item registers there too, and the host calls Activate on a left click and
//   reads the menu over D-Bus.
// - the older XEmbed tray icon (GtkStatusIcon), for X11 panels that know only
//   that one (i3bar, older panels). It is shown only while no StatusNotifierItem
//   host is registered, so that no desktop shows the icon twice.
//
// Nothing here can fail once the icon is built: no session bus, no watcher or
// no host only means that no desktop shows the item yet. The item registers
// whenever a watcher appears, also long after the start.
#include "shell/gtk/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/images.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/x11_display.h"

namespace solvane::gtk {

namespace {

// Menu events taken from one EventGroup call; any peer of the user's session may send one.
constexpr std::size_t MAX_EVENTS_PER_CALL = 16;
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

constexpr const char* interfaces_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

using GVariantPtr = Owned<GVariant, g_variant_unref>;
using NodeInfoPtr = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;

// One icon size as the item's pixmap: ARGB32 in network byte order.
struct Pixmap {
    int size = 0;
    std::vector<guint8> argb;
};

Pixmap to_pixmap(GdkPixbuf* pixbuf)
{
    GRef<GdkPixbuf> rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    Pixmap pixmap;
    pixmap.size = std::min(width, height);
    pixmap.argb.reserve(static_cast<std::size_t>(pixmap.size) * pixmap.size * 4);
    for (int y = 0; y < pixmap.size; ++y) {
        for (int x = 0; x < pixmap.size; ++x) {
            const guint8* p = pixels + y * stride + x * 4;
            pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
        }
    }
    return pixmap;
}

GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& pixmap : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
    }
    return g_variant_builder_end(&builder);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

class TrayIcon {
public:
    TrayIcon(ShellState& shell, TraySpec spec) : shell_(shell), spec_(std::move(spec)) {}
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    expected<void, ShellError> build();
    expected<void, ShellError> set_checked(std::string_view id, bool checked);
    /// A StatusNotifierItem host is registered, or an XEmbed tray holds the status icon.
    [[nodiscard]] bool is_shown() const
    {
        if (hosted_) return true;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const bool embedded = status_icon_ && gtk_status_icon_is_embedded(status_icon_.get());
        G_GNUC_END_IGNORE_DEPRECATIONS
        return embedded;
    }

private:
    // Menu items on the bus are numbered from 1 in menu order; 0 is the root.
    [[nodiscard]] const TrayMenuEntry* entry(gint32 number) const
    {
        if (number < 1 || number > static_cast<gint32>(spec_.menu.size())) return nullptr;
        return &spec_.menu[static_cast<std::size_t>(number - 1)];
    }
    [[nodiscard]] GVariant* item_properties(gint32 number, const char* const* names) const;
    [[nodiscard]] GVariant* layout(gint32 parent, const char* const* names) const;
    [[nodiscard]] GVariant* item_property(const gchar* name);

    void menu_event(gint32 number, const char* event);
    void click(TrayClick click);
    void popup_menu();

    void connect_bus();
    void on_bus(GDBusConnection* connection);
    void register_with_watcher();
    void query_host();
    void set_hosted(bool hosted);
    void update_status_icon();

    // C entry points: each catches everything before it returns into GLib.
    static void on_bus_ready(GObject*, GAsyncResult* result, gpointer data);
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                     const gchar* name, GError** error, gpointer data);
    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
    static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               gpointer data);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
    static void on_menu_item_activate(GtkMenuItem* item, gpointer data);
    static void on_status_activate(GtkStatusIcon*, gpointer data);
    static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data);

    ShellState& shell_;
    TraySpec spec_;
    std::vector<Pixmap> pixmaps_;
    GRef<GdkPixbuf> largest_;
    std::string icon_name_;  // only when the icon theme has it
    std::string bus_name_;
    guint32 revision_ = 1;

    // Shared with GLib callbacks that may outlive this object by a moment.
    struct Alive {
        TrayIcon* icon;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>(Alive{this});

    GCancellable* cancel_ = g_cancellable_new();
    GRef<GDBusConnection> bus_;
    NodeInfoPtr node_;
    guint item_object_ = 0, menu_object_ = 0, name_owner_ = 0, watcher_watch_ = 0, host_signals_[2] = {0, 0};
    bool name_acquired_ = false;
    bool watcher_present_ = false;
    bool hosted_ = false;
    bool bus_settled_ = false;

    GRef<GtkWidget> menu_;
    std::vector<GtkWidget*> menu_items_;  // owned by menu_, by entry
    GRef<GtkStatusIcon> status_icon_;
};

expected<void, ShellError> TrayIcon::build()
{
    if (spec_.id.empty()) return unexpected(ShellError("a tray icon needs an id"));
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
        const auto& item = spec_.menu[i];
        if (item.kind == TrayEntryKind::Separator) continue;
        if (item.id.empty() || item.text.empty()) return unexpected(ShellError("a tray menu entry needs an id and a text"));
        for (std::size_t j = 0; j < i; ++j)
            if (spec_.menu[j].id == item.id) return unexpected(ShellError("the tray menu names " + item.id + " twice"));
    }
    for (const auto& image : shell_.config.icon_images) {
        auto pixbuf = decode_png(image.png);
        if (!pixbuf) return unexpected(ShellError("an icon image of the program cannot be read"));
        pixmaps_.push_back(to_pixmap(pixbuf.get()));
        if (!largest_ || gdk_pixbuf_get_width(pixbuf.get()) > gdk_pixbuf_get_width(largest_.get()))
            largest_ = std::move(pixbuf);
    }
    const std::string& name = shell_.config.icon_name;
    if (!name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) icon_name_ = name;

    GError* raw_error = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(interfaces_xml, &raw_error));
    GErrorPtr error(raw_error);
    if (!node_) return unexpected(ShellError("the tray's D-Bus interfaces: ") + (error ? error->message : ""));

    // The menu for the XEmbed icon and for hosts that ask the item to show its own.
    menu_ = GRef<GtkWidget>::sink(gtk_menu_new());
    for (const auto& item : spec_.menu) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case TrayEntryKind::Separator: widget = gtk_separator_menu_item_new(); break;
        case TrayEntryKind::Check:
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            break;
        case TrayEntryKind::Item: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
        }
        if (!widget) return unexpected(ShellError("a tray menu entry cannot be built"));
        if (item.kind != TrayEntryKind::Separator) {
            gtk_widget_set_sensitive(widget, item.enabled);
            if (!item.hint.empty()) gtk_widget_set_tooltip_text(widget, item.hint.c_str());
            g_object_set_data_full(G_OBJECT(widget), "tray-menu-entry-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
        menu_items_.push_back(widget);
    }
    gtk_widget_show_all(menu_.get());

    static unsigned instance = 0;
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
    connect_bus();
    return {};
}

TrayIcon::~TrayIcon()
{
    alive_->icon = nullptr;
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (status_icon_) g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
    for (GtkWidget* item : menu_items_) g_signal_handlers_disconnect_by_data(item, this);
    if (bus_) {
        for (const guint id : host_signals_)
            if (id) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
        if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
        if (name_owner_) g_bus_unown_name(name_owner_);
        if (item_object_) g_dbus_connection_unregister_object(bus_.get(), item_object_);
        if (menu_object_) g_dbus_connection_unregister_object(bus_.get(), menu_object_);
        // Answers still queued (the quit entry's) leave before the process does.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }
}

// --- the session bus ----------------------------------------------------------------------

void TrayIcon::connect_bus()
{
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, on_bus_ready, new std::shared_ptr<Alive>(alive_));
}

void TrayIcon::on_bus_ready(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<Alive>> handle(static_cast<std::shared_ptr<Alive>*>(data));
    try {
        GError* raw_error = nullptr;
        auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        TrayIcon* icon = (*handle)->icon;
        if (!icon) return;
        if (!bus) {
            // No session bus: like a desktop without a host; the XEmbed icon may still show.
            icon->bus_settled_ = true;
            icon->update_status_icon();
            return;
        }
        icon->on_bus(bus.get());
    } catch (...) {
    }
}

void TrayIcon::on_bus(GDBusConnection* connection)
{
    bus_ = GRef<GDBusConnection>::share(connection);
    static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(bus_.get(), item_path,
                                                     g_dbus_node_info_lookup_interface(node_.get(), item_interface),
                                                     &vtable, this, nullptr, nullptr);
    menu_object_ = g_dbus_connection_register_object(bus_.get(), menu_path,
                                                     g_dbus_node_info_lookup_interface(node_.get(), menu_interface),
                                                     &vtable, this, nullptr, nullptr);
    name_owner_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                               on_name_acquired, nullptr, this, nullptr);
    host_signals_[0] = g_dbus_connection_signal_subscribe(bus_.get(), watcher_name, watcher_interface,
                                                          "StatusNotifierHostRegistered", watcher_path, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    host_signals_[1] = g_dbus_connection_signal_subscribe(bus_.get(), watcher_name, watcher_interface,
                                                          "StatusNotifierHostUnregistered", watcher_path, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    // Called at once with "vanished" when no watcher runs; again whenever one comes or goes.
    watcher_watch_ = g_bus_watch_name_on_connection(bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void TrayIcon::on_name_acquired(GDBusConnection*, const gchar*, gpointer data)
{
    try {
        auto& icon = *static_cast<TrayIcon*>(data);
        icon.name_acquired_ = true;
        icon.register_with_watcher();
    } catch (...) {
    }
}

void TrayIcon::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
{
    try {
        auto& icon = *static_cast<TrayIcon*>(data);
        icon.watcher_present_ = true;
        icon.register_with_watcher();
    } catch (...) {
    }
}

void TrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data)
{
    try {
        auto& icon = *static_cast<TrayIcon*>(data);
        icon.watcher_present_ = false;
        icon.bus_settled_ = true;
        icon.set_hosted(false);
    } catch (...) {
    }
}

void TrayIcon::register_with_watcher()
{
    if (!watcher_present_ || !name_acquired_) return;
    g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, watcher_interface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           on_registered, new std::shared_ptr<Alive>(alive_));
}

void TrayIcon::on_registered(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<Alive>> handle(static_cast<std::shared_ptr<Alive>*>(data));
    try {
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (TrayIcon* icon = (*handle)->icon) {
            if (!reply) {
                icon->bus_settled_ = true;
                icon->set_hosted(false);
                return;
            }
            icon->query_host();
        }
    } catch (...) {
    }
}

void TrayIcon::query_host()
{
    if (!bus_ || !watcher_present_) return;
    g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, on_host_answer,
                           new std::shared_ptr<Alive>(alive_));
}

void TrayIcon::on_host_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<Alive>> handle(static_cast<std::shared_ptr<Alive>*>(data));
    try {
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
        TrayIcon* icon = (*handle)->icon;
        if (!icon) return;
        bool hosted = false;
        if (reply) {
            GVariantPtr value;
            GVariant* inner = nullptr;
            g_variant_get(reply.get(), "(v)", &inner);
            value.reset(inner);
            hosted = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
        }
        icon->bus_settled_ = true;
        icon->set_hosted(hosted);
    } catch (...) {
    }
}

void TrayIcon::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                              gpointer data)
{
    try {
        // One host going does not mean none is left: ask the watcher.
        static_cast<TrayIcon*>(data)->query_host();
    } catch (...) {
    }
}

void TrayIcon::set_hosted(bool hosted)
{
    hosted_ = hosted;
    update_status_icon();
}

// Made only when first needed: a status icon docks in an XEmbed tray as soon as it exists.
void TrayIcon::update_status_icon()
{
    // XEmbed docks X11 windows: a Wayland session has no such tray, only StatusNotifierItem hosts.
    if (!bus_settled_ || !is_x11_display()) return;
    if (!status_icon_ && hosted_) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_icon_) {
        if (!icon_name_.empty()) {
            status_icon_ = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_icon_name(icon_name_.c_str()));
        } else if (largest_) {
            status_icon_ = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(largest_.get()));
        }
        if (!status_icon_) return;
        gtk_status_icon_set_name(status_icon_.get(), spec_.id.c_str());
        gtk_status_icon_set_title(status_icon_.get(), spec_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(status_icon_.get(), spec_.tooltip.c_str());
        g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(on_status_activate), this);
        g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(on_status_popup), this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), !hosted_);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// --- the item and the menu on the bus ------------------------------------------------------

GVariant* TrayIcon::item_properties(gint32 number, const char* const* names) const
{
    auto wanted = [names](const char* name) {
        if (!names || !names[0]) return true;
        for (const char* const* n = names; *n; ++n)
            if (g_strcmp0(*n, name) == 0) return true;
        return false;
    };
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (number == 0) {
        if (wanted("children-display")) g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&builder);
    }
    const TrayMenuEntry* item = entry(number);
    if (!item) return g_variant_builder_end(&builder);
    if (item->kind == TrayEntryKind::Separator) {
        if (wanted("type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&builder);
    }
    if (wanted("label")) g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(item->text.c_str()));
    if (wanted("enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item->enabled));
    // DBusMenu has no tooltip of an entry; its accessible description is what hosts and screen
    // readers can offer.
    if (!item->hint.empty() && wanted("accessible-desc"))
        g_variant_builder_add(&builder, "{sv}", "accessible-desc", g_variant_new_string(item->hint.c_str()));
    if (wanted("visible")) g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (item->kind == TrayEntryKind::Check) {
        if (wanted("toggle-type")) g_variant_builder_add(&builder, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        if (wanted("toggle-state"))
            g_variant_builder_add(&builder, "{sv}", "toggle-state", g_variant_new_int32(item->checked ? 1 : 0));
    }
    return g_variant_builder_end(&builder);
}

GVariant* TrayIcon::layout(gint32 parent, const char* const* names) const
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0) {
        for (gint32 number = 1; number <= static_cast<gint32>(spec_.menu.size()); ++number) {
            GVariant* child = g_variant_new("(i@a{sv}@av)", number, item_properties(number, names),
                                            g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
            g_variant_builder_add(&children, "v", child);
        }
    }
    return g_variant_new("(i@a{sv}@av)", parent, item_properties(parent, names), g_variant_builder_end(&children));
}

void TrayIcon::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer data)
{
    auto& icon = *static_cast<TrayIcon*>(data);
    try {
        const std::string_view name = method;
        if (g_strcmp0(interface, item_interface) == 0) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (name == "Activate") {
                icon.click(TrayClick::Left);
            } else if (name == "SecondaryActivate") {
                icon.click(TrayClick::Middle);
            } else if (name == "ContextMenu") {
                icon.popup_menu();
            } else if (name == "ProvideXdgActivationToken") {
                const gchar* token = nullptr;
                g_variant_get(parameters, "(&s)", &token);
                if (token) icon.shell_.set_activation_token(token);
            }
            return;
        }
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            const gchar** names = nullptr;
            g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
            const bool known = parent == 0 || icon.entry(parent);
            if (!known) {
                g_free(names);
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "no such menu item");
                return;
            }
            GVariant* tree = icon.layout(parent, names);
            g_free(names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", icon.revision_, tree));
        } else if (name == "GetGroupProperties") {
            GVariantPtr ids_value(g_variant_get_child_value(parameters, 0));
            const gchar** names = nullptr;
            g_variant_get_child(parameters, 1, "^a&s", &names);
            gsize count = 0;
            const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids_value.get(), &count, sizeof(gint32)));
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
            auto add = [&](gint32 number) {
                if (number == 0 || icon.entry(number))
                    g_variant_builder_add(&builder, "(i@a{sv})", number, icon.item_properties(number, names));
            };
            if (count == 0) {
                for (gint32 number = 0; number <= static_cast<gint32>(icon.spec_.menu.size()); ++number) add(number);
            } else {
                for (gsize i = 0; i < count; ++i) add(ids[i]);
            }
            g_free(names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
        } else if (name == "GetProperty") {
            gint32 number = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &number, &property);
            const char* names[] = {property, nullptr};
            GVariantPtr properties(g_variant_ref_sink(icon.item_properties(number, names)));
            GVariant* value = g_variant_lookup_value(properties.get(), property, nullptr);
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 number = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
            const std::string what = event ? event : "";
            // Answer first: the quit entry ends the loop.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            icon.menu_event(number, what.c_str());
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            std::vector<std::pair<gint32, std::string>> chosen;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 number = 0;
            const gchar* event = nullptr;
            // One call is one moment of the user's: a few events at most, each entry once.
            std::size_t taken = 0;
            while (g_variant_iter_next(events, "(i&svu)", &number, &event, nullptr, nullptr)) {
                if (!icon.entry(number)) {
                    g_variant_builder_add(&errors, "i", number);
                    continue;
                }
                const bool repeated = std::any_of(chosen.begin(), chosen.end(),
                                                  [number](const auto& c) { return c.first == number; });
                if (!repeated && taken < MAX_EVENTS_PER_CALL) {
                    chosen.emplace_back(number, event ? event : "");
                    ++taken;
                }
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (const auto& [chosen_number, chosen_event] : chosen) icon.menu_event(chosen_number, chosen_event.c_str());
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    } catch (...) {
    }
}

GVariant* TrayIcon::item_property(const gchar* name)
{
    const std::string_view property = name;
    auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return text(spec_.id);
    if (property == "Title") return text(spec_.tooltip);
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconThemePath") return g_variant_new_string("");
    if (property == "IconName") return text(icon_name_);
    if (property == "IconPixmap") return pixmaps_variant(pixmaps_);
    if (property == "OverlayIconName" || property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", icon_name_.c_str(), empty_pixmaps(), spec_.tooltip.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
}

GVariant* TrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                    const gchar* name, GError** error, gpointer data)
{
    auto& icon = *static_cast<TrayIcon*>(data);
    try {
        GVariant* value = nullptr;
        if (g_strcmp0(interface, item_interface) == 0) {
            value = icon.item_property(name);
        } else {
            const std::string_view property = name;
            if (property == "Version") value = g_variant_new_uint32(3);
            if (property == "TextDirection") value = g_variant_new_string("ltr");
            if (property == "Status") value = g_variant_new_string("normal");
            if (property == "IconThemePath") value = g_variant_new_strv(nullptr, 0);
        }
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
        return value;
    } catch (...) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "failed");
        return nullptr;
    }
}

// --- what the user did ----------------------------------------------------------------------

void TrayIcon::menu_event(gint32 number, const char* event)
{
    const TrayMenuEntry* item = entry(number);
    // Any peer on the session bus may send events: a disabled entry stays disabled for them too.
    if (!item || item->kind == TrayEntryKind::Separator || !item->enabled || g_strcmp0(event, "clicked") != 0) return;
    if (spec_.on_menu) spec_.on_menu(std::string(item->id));  // a copy: the handler may change the menu
}

void TrayIcon::click(TrayClick click)
{
    if (spec_.on_click) spec_.on_click(click);
}

void TrayIcon::popup_menu()
{
    if (!menu_) return;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr);
}

void TrayIcon::on_menu_item_activate(GtkMenuItem* item, gpointer data)
{
    try {
        auto& icon = *static_cast<TrayIcon*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-menu-entry-id"));
        if (id && icon.spec_.on_menu && gtk_widget_is_sensitive(GTK_WIDGET(item))) icon.spec_.on_menu(std::string(id));
    } catch (...) {
    }
}

void TrayIcon::on_status_activate(GtkStatusIcon*, gpointer data)
{
    try {
        static_cast<TrayIcon*>(data)->click(TrayClick::Left);
    } catch (...) {
    }
}

void TrayIcon::on_status_popup(GtkStatusIcon*, guint, guint, gpointer data)
{
    try {
        static_cast<TrayIcon*>(data)->popup_menu();
    } catch (...) {
    }
}

expected<void, ShellError> TrayIcon::set_checked(std::string_view id, bool checked)
{
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
        auto& item = spec_.menu[i];
        if (item.kind != TrayEntryKind::Check || item.id != id) continue;
        item.checked = checked;
        GtkWidget* widget = menu_items_[i];
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(on_menu_item_activate), this);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(on_menu_item_activate), this);
        if (bus_ && menu_object_) {
            const gint32 number = static_cast<gint32>(i + 1);
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a(ia{sv})"));
            GVariantBuilder values;
            g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&values, "{sv}", "toggle-state", g_variant_new_int32(checked ? 1 : 0));
            g_variant_builder_add(&changed, "(i@a{sv})", number, g_variant_builder_end(&values));
            g_dbus_connection_emit_signal(bus_.get(), nullptr, menu_path, menu_interface, "ItemsPropertiesUpdated",
                                          g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&changed),
                                                        g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
                                          nullptr);
        }
        return {};
    }
    return unexpected(ShellError("the tray menu has no check entry " + std::string(id)));
}

// --- the shell's side ----------------------------------------------------------------------

namespace {

class TrayHandle final : public Tray {
public:
    explicit TrayHandle(std::shared_ptr<ShellState> shell) : shell_(std::move(shell)) {}
    expected<void, ShellError> set_checked(std::string_view id, bool checked) override
    {
        return shell_->loop->call([&]() -> expected<void, ShellError> {
            if (!shell_->tray) return unexpected(ShellError("the tray icon is gone"));
            return shell_->tray->set_checked(id, checked);
        });
    }
    bool is_shown() override
    {
        const auto shown = shell_->loop->call([&]() -> expected<bool, ShellError> {
            return shell_->tray && shell_->tray->is_shown();
        });
        return shown && *shown;
    }

private:
    std::shared_ptr<ShellState> shell_;
};

}  // namespace

expected<TrayIconPtr, ShellError> build_tray(ShellState& shell, TraySpec spec)
{
    TrayIconPtr icon(new TrayIcon(shell, std::move(spec)));
    if (auto built = icon->build(); !built) return unexpected(built.error());
    return icon;
}

std::shared_ptr<Tray> tray_handle(std::shared_ptr<ShellState> shell) { return std::make_shared<TrayHandle>(std::move(shell)); }

void TrayIconDeleter::operator()(TrayIcon* icon) const { delete icon; }

}  // namespace solvane::gtk
