// The notification-area icon, served two ways:
//
// - a StatusNotifierItem on the session bus with its menu as a DBusMenu object.
//   KDE Plasma, XFCE, LXQt, Cinnamon, Budgie and GNOME with the AppIndicator
//   extension show these: a host registers with the StatusNotifierWatcher, the
//   item registers there too, and the host calls Activate on a left click and
//   reads the menu over D-Bus.
// - the older XEmbed tray icon (shell/gtk/xembed_tray.cpp), for X11 panels that
//   know only that one. It is shown only while no StatusNotifierItem host is
//   registered, so that no desktop shows the icon twice.
//
// This file keeps the item's life on the bus: the connection, the name, the watcher
// and whether a host is there. What is said on the bus (properties, the menu, the
// calls) is shell/gtk/tray_protocol.cpp; here it is only carried.
//
// Nothing here can fail once the icon is built: no session bus, no watcher or
// no host only means that no desktop shows the item yet. The item registers
// whenever a watcher appears, also long after the start.
#include "shell/gtk/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/images.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/tray_protocol.h"
#include "shell/gtk/xembed_tray.h"

namespace solvane::gtk {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";


using NodeInfoPtr = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;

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
    [[nodiscard]] bool is_shown() const { return hosted_ || (xembed_ && xembed_->is_embedded()); }

private:
    // What a host asked of the item, after the answer went out.
    void on(const Activate&);
    void on(const SecondaryActivate&);
    void on(const ContextMenu&);
    void on(const Scroll&) {}
    void on(const ProvideXdgActivationToken& call);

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

    ShellState& shell_;
    TraySpec spec_;
    ItemLook look_;
    std::string bus_name_;
    std::uint32_t revision_ = 1;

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

    std::unique_ptr<XembedTray> xembed_;  // refers to spec_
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
    look_.id = spec_.id;
    look_.title = spec_.tooltip;
    GRef<GdkPixbuf> largest;
    for (const auto& image : shell_.config.icon_images) {
        auto pixbuf = decode_png(image.png);
        if (!pixbuf) return unexpected(ShellError("an icon image of the program cannot be read"));
        look_.pixmaps.push_back(to_argb_pixmap(pixbuf.get()));
        if (!largest || gdk_pixbuf_get_width(pixbuf.get()) > gdk_pixbuf_get_width(largest.get()))
            largest = std::move(pixbuf);
    }
    const std::string& name = shell_.config.icon_name;
    if (!name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) look_.icon_name = name;

    GError* raw_error = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(TRAY_INTERFACES_XML, &raw_error));
    GErrorPtr error(raw_error);
    if (!node_) return unexpected(ShellError("the tray's D-Bus interfaces: ") + (error ? error->message : ""));

    // The menu for the XEmbed icon and for hosts that ask the item to show its own.
    xembed_ = std::make_unique<XembedTray>(spec_, look_.icon_name, std::move(largest));
    if (auto built = xembed_->build_menu(); !built) return unexpected(built.error());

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
    item_object_ = g_dbus_connection_register_object(bus_.get(), TRAY_ITEM_PATH,
                                                     g_dbus_node_info_lookup_interface(node_.get(), TRAY_ITEM_INTERFACE),
                                                     &vtable, this, nullptr, nullptr);
    menu_object_ = g_dbus_connection_register_object(bus_.get(), TRAY_MENU_PATH,
                                                     g_dbus_node_info_lookup_interface(node_.get(), TRAY_MENU_INTERFACE),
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
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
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
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
        TrayIcon* icon = (*handle)->icon;
        if (!icon) return;
        bool hosted = false;
        if (reply) {
            VariantPtr value;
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

void TrayIcon::update_status_icon()
{
    // The XEmbed icon waits until it is known whether a host shows the item.
    if (bus_settled_ && xembed_) xembed_->show(!hosted_);
}

// --- calls from the bus ---------------------------------------------------------------------

void TrayIcon::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer data)
{
    auto& icon = *static_cast<TrayIcon*>(data);
    bool answered = false;
    auto answer_error = [&](const BusError& error) {
        answered = true;
        g_dbus_method_invocation_return_dbus_error(invocation, error.name.c_str(), error.message.c_str());
    };
    // Every answer goes out before the program acts on the call: the quit entry ends the loop.
    auto answer = [&](GVariant* values) {
        answered = true;
        g_dbus_method_invocation_return_value(invocation, values);
    };
    try {
        if (g_strcmp0(interface, TRAY_ITEM_INTERFACE) == 0) {
            auto request = read_item_call(method, parameters);
            if (!request) return answer_error(request.error());
            answer(nullptr);
            std::visit([&icon](const auto& call) { icon.on(call); }, *request);
            return;
        }
        auto request = read_menu_call(method, parameters);
        if (!request) return answer_error(request.error());
        MenuAnswer reply = answer_menu_call(icon.spec_.menu, icon.revision_, *request);
        if (!reply.reply) return answer_error(reply.reply.error());
        answer(reply.reply->get());
        // Copies: a handler may change the menu.
        for (const auto& id : reply.chosen)
            if (icon.spec_.on_menu) icon.spec_.on_menu(id);
    } catch (...) {
        if (!answered) g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "failed");
    }
}

void TrayIcon::on(const Activate&)
{
    if (spec_.on_click) spec_.on_click(TrayClick::Left);
}

void TrayIcon::on(const SecondaryActivate&)
{
    if (spec_.on_click) spec_.on_click(TrayClick::Middle);
}

void TrayIcon::on(const ContextMenu&) { xembed_->popup_menu(); }

// A token that no window system issues is dropped there.
void TrayIcon::on(const ProvideXdgActivationToken& call) { shell_.set_activation_token(call.token); }

GVariant* TrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                    const gchar* name, GError** error, gpointer data)
{
    auto& icon = *static_cast<TrayIcon*>(data);
    try {
        VariantPtr value = g_strcmp0(interface, TRAY_ITEM_INTERFACE) == 0 ? item_property(icon.look_, name)
                                                                          : menu_object_property(name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
        return value.release();
    } catch (...) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "failed");
        return nullptr;
    }
}

// --- the program's side ----------------------------------------------------------------------

expected<void, ShellError> TrayIcon::set_checked(std::string_view id, bool checked)
{
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
        if (spec_.menu[i].kind != TrayEntryKind::Check || spec_.menu[i].id != id) continue;
        const std::vector<TrayMenuEntry> before = spec_.menu;
        spec_.menu[i].checked = checked;
        xembed_->set_checked(i, checked);
        if (bus_ && menu_object_) {
            if (auto change = menu_changes(before, spec_.menu, revision_))
                g_dbus_connection_emit_signal(bus_.get(), nullptr, TRAY_MENU_PATH, TRAY_MENU_INTERFACE,
                                              change->name.c_str(), change->arguments.get(), nullptr);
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
