// WebKit could show a page's notification by itself, but it heads it with the page's title,
// labels its action in English and leaves the window where it is when the user clicks it.
// So the windows take over each notification (`show-notification` answered TRUE) and it is
// shown here: through the desktop's notification service, headed with the program's text,
// and a click first brings the window that showed it to the front (the window's hook) and
// then tells the page (`webkit_notification_clicked`), whose own click handler runs.
//
// The service is reached through a GDBusProxy, which follows the owner of the well-known
// name: a signal counts only when that owner sent it, never another program on the bus.
#include "shell/gtk/notifications.h"

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* default_action = "default";
// How long a click waits at most for its page to find itself shown, and how often it looks.
constexpr gint64 click_wait_us = 2'000'000;
constexpr guint click_look_ms = 50;

// A window brought to the front is mapped at once, but WebKit tells its page that it is visible
// a little later. The page hears its notification's click once it knows, so that its click
// handler finds itself shown (and may, say, focus a field); a page that does not learn it in
// time does not hold the click back.
struct PendingClick {
    GRef<WebKitNotification> page;
    GRef<WebKitWebView> view;
    gint64 deadline = 0;

    static void start(GRef<WebKitNotification> page, WebKitWebView* view)
    {
        if (!view) {
            webkit_notification_clicked(page.get());
            return;
        }
        auto* pending = new PendingClick{std::move(page), GRef<WebKitWebView>::share(view),
                                         g_get_monotonic_time() + click_wait_us};
        pending->look();
    }
    void look()
    {
        webkit_web_view_evaluate_javascript(view.get(), "document.visibilityState", -1, notification_world, nullptr,
                                            nullptr, on_answer, this);
    }
    static void on_answer(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<PendingClick*>(data);
        try {
            GError* raw = nullptr;
            auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            GErrorPtr error(raw);
            GText state(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
            if (state && g_strcmp0(state.get(), "visible") != 0 && g_get_monotonic_time() < pending->deadline) {
                g_timeout_add(click_look_ms, on_look_again, pending);
                return;
            }
        } catch (...) {
        }
        webkit_notification_clicked(pending->page.get());
        delete pending;
    }
    static gboolean on_look_again(gpointer data)
    {
        static_cast<PendingClick*>(data)->look();
        return G_SOURCE_REMOVE;
    }
};

}  // namespace

struct DesktopNotifications::Service : std::enable_shared_from_this<DesktopNotifications::Service> {
    enum class State { Idle, Connecting, Ready };

    struct Entry {
        std::uint64_t key = 0;
        std::uint64_t window = 0;
        GRef<WebKitNotification> page;
        NotificationText text;
        std::uint32_t server_id = 0;  // 0 until the service has answered
        bool withdrawn = false;       // the page closed it before the service answered
    };

    /// A notification of the program's own.
    struct Notice {
        std::uint64_t key = 0;
        DesktopNotice spec;
        std::uint32_t server_id = 0;  // 0 until the service has answered
    };

    explicit Service(ShellState& shell_ref) : shell(shell_ref) {}
    ~Service()
    {
        for (auto& entry : entries) g_signal_handlers_disconnect_by_data(entry.page.get(), this);
        if (proxy) g_signal_handlers_disconnect_by_data(proxy.get(), this);
        if (cancellable) g_cancellable_cancel(cancellable.get());
    }

    ShellState& shell;
    State state = State::Idle;
    GRef<GDBusProxy> proxy;
    GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    bool body_markup = false;
    std::list<Entry> entries;
    std::list<Notice> notices;
    std::uint64_t next_key = 1;

    // A weak handle for asynchronous replies, which may arrive after the shell is gone.
    struct Call {
        std::weak_ptr<Service> service;
        std::uint64_t key = 0;
    };
    Call* call(std::uint64_t key = 0) { return new Call{weak_from_this(), key}; }

    using Reply = Owned<GVariant, g_variant_unref>;
    /// A method's reply (null when it failed) and the service it was for (null when it is gone).
    static std::pair<std::shared_ptr<Service>, Reply> finish(GObject* source, GAsyncResult* result, const Call& call)
    {
        GError* raw = nullptr;
        Reply reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
        GErrorPtr error(raw);
        return {call.service.lock(), std::move(reply)};
    }

    Entry* find_key(std::uint64_t key)
    {
        auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
        return found == entries.end() ? nullptr : &*found;
    }
    Entry* find_server_id(std::uint32_t id)
    {
        if (id == 0) return nullptr;
        auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.server_id == id; });
        return found == entries.end() ? nullptr : &*found;
    }
    /// Forgets an entry; the page's notification object is let go without a word to the page.
    GRef<WebKitNotification> forget(std::uint64_t key)
    {
        auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
        if (found == entries.end()) return nullptr;
        GRef<WebKitNotification> page = std::move(found->page);
        g_signal_handlers_disconnect_by_data(page.get(), this);
        entries.erase(found);
        return page;
    }
    /// The desktop cannot show it: the page hears that it closed.
    void drop(std::uint64_t key)
    {
        if (auto page = forget(key)) webkit_notification_close(page.get());
    }

    void connect()
    {
        state = State::Connecting;
        g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, service_name,
                                 service_path, service_name, cancellable.get(), on_proxy, call());
    }

    static void on_proxy(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        auto proxy = GRef<GDBusProxy>::adopt(g_dbus_proxy_new_for_bus_finish(result, &raw));
        GErrorPtr error(raw);
        auto self = call->service.lock();
        if (!self) return;
        try {
            if (!proxy) {
                self->unavailable();
                return;
            }
            self->proxy = std::move(proxy);
            g_signal_connect(self->proxy.get(), "g-signal", G_CALLBACK(on_signal), self.get());
            g_dbus_proxy_call(self->proxy.get(), "GetCapabilities", nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                              self->cancellable.get(), on_capabilities, self->call());
        } catch (...) {
        }
    }

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto [self, reply] = finish(source, result, *call);
        if (!self) return;
        try {
            if (!reply) {
                self->unavailable();
                return;
            }
            GVariantIter* iter = nullptr;
            const char* capability = nullptr;
            g_variant_get(reply.get(), "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &capability)) {
                if (g_strcmp0(capability, "body-markup") == 0) self->body_markup = true;
            }
            g_variant_iter_free(iter);
            self->state = State::Ready;
            std::vector<std::uint64_t> waiting, withdrawn;
            for (const auto& entry : self->entries) (entry.withdrawn ? withdrawn : waiting).push_back(entry.key);
            for (const auto key : withdrawn) (void)self->forget(key);  // closed by the page meanwhile
            for (const auto key : waiting) self->send(key);
            std::vector<std::uint64_t> notices;
            for (const auto& notice : self->notices)
                if (notice.server_id == 0) notices.push_back(notice.key);
            for (const auto key : notices) self->send_notice(key);
        } catch (...) {
        }
    }

    // No service on the bus: what waits is closed, and the next notification asks again
    // (a desktop may start its service later).
    void unavailable()
    {
        state = State::Idle;
        proxy = nullptr;
        std::vector<std::uint64_t> keys, withdrawn;
        for (const auto& entry : entries) (entry.withdrawn ? withdrawn : keys).push_back(entry.key);
        for (const auto key : withdrawn) (void)forget(key);  // the page has closed it already
        for (const auto key : keys) drop(key);
        // The program's own notices are told, and may say it another way (a note in the window).
        std::list<Notice> unsent;
        unsent.swap(notices);
        for (auto& notice : unsent) {
            if (!notice.spec.unavailable) continue;
            try {
                notice.spec.unavailable();
            } catch (...) {
            }
        }
    }

    Notice* find_notice(std::uint64_t key)
    {
        auto found = std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.key == key; });
        return found == notices.end() ? nullptr : &*found;
    }
    Notice* find_notice_server_id(std::uint32_t id)
    {
        if (id == 0) return nullptr;
        auto found = std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.server_id == id; });
        return found == notices.end() ? nullptr : &*found;
    }
    void forget_notice(std::uint64_t key)
    {
        notices.remove_if([&](const Notice& n) { return n.key == key; });
    }

    void send_notice(std::uint64_t key)
    {
        Notice* notice = find_notice(key);
        if (!notice || !proxy) return;
        const ShellConfig& config = shell.config;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        for (const auto& action : notice->spec.actions) {
            g_variant_builder_add(&actions, "s", action.id.c_str());
            g_variant_builder_add(&actions, "s", action.label.c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!config.identifier.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(config.identifier.c_str()));
        std::string body = notice->spec.body;
        if (body_markup) {
            GText escaped(g_markup_escape_text(body.c_str(), -1));
            body = escaped.get();
        }
        g_dbus_proxy_call(proxy.get(), "Notify",
                          g_variant_new("(susssasa{sv}i)", config.display_name.c_str(), 0u, config.icon_name.c_str(),
                                        notice->spec.summary.c_str(), body.c_str(), &actions, &hints, -1),
                          G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_notice_sent, call(key));
    }

    static void on_notice_sent(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto [self, reply] = finish(source, result, *call);
        if (!self) return;
        try {
            Notice* notice = self->find_notice(call->key);
            if (!notice) return;
            if (!reply) {
                // Refused: said another way, if the program has one.
                auto unavailable = std::move(notice->spec.unavailable);
                self->forget_notice(call->key);
                if (unavailable) unavailable();
                return;
            }
            guint32 id = 0;
            g_variant_get(reply.get(), "(u)", &id);
            notice->server_id = id;
        } catch (...) {
        }
    }

    // With markup the service would read the text as markup: it is shown as written. Some
    // services read the summary as markup too, so it is escaped alike.
    std::string as_shown(const std::string& text) const
    {
        if (!body_markup) return text;
        GText escaped(g_markup_escape_text(text.c_str(), -1));
        return escaped.get();
    }

    void send(std::uint64_t key)
    {
        Entry* entry = find_key(key);
        if (!entry || !proxy) return;
        const ShellConfig& config = shell.config;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", default_action);
        g_variant_builder_add(&actions, "s", config.texts.notification_action.c_str());
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!config.identifier.empty())
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(config.identifier.c_str()));
        const std::string summary = as_shown(entry->text.summary);
        const std::string body = as_shown(entry->text.body);
        g_dbus_proxy_call(proxy.get(), "Notify",
                          g_variant_new("(susssasa{sv}i)", config.display_name.c_str(), 0u, config.icon_name.c_str(),
                                        summary.c_str(), body.c_str(), &actions, &hints, -1),
                          G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_notified, call(key));
    }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto [self, reply] = finish(source, result, *call);
        if (!self) return;
        try {
            Entry* entry = self->find_key(call->key);
            if (!reply) {
                if (entry) self->drop(call->key);
                return;
            }
            guint32 id = 0;
            g_variant_get(reply.get(), "(u)", &id);
            if (!entry) return;
            entry->server_id = id;
            if (entry->withdrawn) {
                self->close_on_desktop(id);
                (void)self->forget(call->key);
            }
        } catch (...) {
        }
    }

    void close_on_desktop(std::uint32_t id)
    {
        if (!proxy || id == 0) return;
        g_dbus_proxy_call(proxy.get(), "CloseNotification", g_variant_new("(u)", id), G_DBUS_CALL_FLAGS_NONE, -1,
                          nullptr, nullptr, nullptr);
    }

    // The page closed its notification (or replaced it under the same tag, or went away).
    static void on_page_closed(WebKitNotification* notification, gpointer data)
    {
        auto* self = static_cast<Service*>(data);
        try {
            auto found = std::find_if(self->entries.begin(), self->entries.end(),
                                      [&](const Entry& e) { return e.page.get() == notification; });
            if (found == self->entries.end()) return;
            if (found->server_id == 0 && self->state != State::Idle) {
                found->withdrawn = true;  // closed on the desktop once the service has answered
                return;
            }
            self->close_on_desktop(found->server_id);
            (void)self->forget(found->key);
        } catch (...) {
        }
    }

    static void on_signal(GDBusProxy*, char*, char* signal, GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<Service*>(data);
        try {
            if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                guint32 id = 0;
                const char* action = nullptr;
                g_variant_get(parameters, "(u&s)", &id, &action);
                if (Notice* notice = self->find_notice_server_id(id)) {
                    const auto handler = notice->spec.on_action;  // a copy: it may show another notice
                    if (handler && action) handler(action);
                } else if (g_strcmp0(action, default_action) == 0) {
                    self->clicked(id);
                }
            } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
                guint32 id = 0, reason = 0;
                g_variant_get(parameters, "(uu)", &id, &reason);
                if (Entry* entry = self->find_server_id(id)) self->drop(entry->key);
                if (Notice* notice = self->find_notice_server_id(id)) self->forget_notice(notice->key);
            } else if (g_strcmp0(signal, "ActivationToken") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                // Sent just before the click: it lets the window take the focus.
                guint32 id = 0;
                const char* token = nullptr;
                g_variant_get(parameters, "(u&s)", &id, &token);
                if ((self->find_server_id(id) || self->find_notice_server_id(id)) && token)
                    self->shell.set_activation_token(token);
            }
        } catch (...) {
        }
    }

    void clicked(std::uint32_t id)
    {
        Entry* entry = find_server_id(id);
        if (!entry) return;
        auto page = entry->page;  // the window's hook may close windows; keep what the page needs
        const std::uint64_t window_id = entry->window;
        if (WindowRecord* window = shell.find(window_id)) {
            const auto policy = window->policy();  // a copy, for the same reason
            try {
                policy->notification_clicked();
            } catch (...) {
            }
        }
        // The page's own click handler, once its window is shown.
        WindowRecord* window = shell.find(window_id);
        PendingClick::start(std::move(page), window ? window->view() : nullptr);
    }
};

DesktopNotifications::DesktopNotifications(ShellState& shell) : service_(std::make_shared<Service>(shell)) {}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(std::uint64_t window_id, WebKitNotification* notification, NotificationText text)
{
    Service& service = *service_;
    Service::Entry entry;
    entry.key = service.next_key++;
    entry.window = window_id;
    entry.page = GRef<WebKitNotification>::share(notification);
    entry.text = std::move(text);
    const std::uint64_t key = entry.key;
    service.entries.push_back(std::move(entry));
    g_signal_connect(notification, "closed", G_CALLBACK(Service::on_page_closed), &service);
    switch (service.state) {
    case Service::State::Ready:
        service.send(key);
        break;
    case Service::State::Idle:
        service.connect();
        break;
    case Service::State::Connecting:
        break;  // sent once the service has answered
    }
}

void DesktopNotifications::notice(DesktopNotice notice)
{
    Service& service = *service_;
    const std::uint64_t key = service.next_key++;
    service.notices.push_back(Service::Notice{key, std::move(notice), 0});
    switch (service.state) {
    case Service::State::Ready:
        service.send_notice(key);
        break;
    case Service::State::Idle:
        service.connect();
        break;
    case Service::State::Connecting:
        break;  // sent once the service has answered
    }
}

}  // namespace solvane::gtk
