// A program window: a toplevel GtkWindow with one WebKitWebView, its policy wired
// to WebKit's signals. Everything here runs on the event-loop thread.
#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

#include "shell/gtk/bridge.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// A window that should be visible is shown at its first page commit; if no page
// commits in this time (a slow network, a refused first navigation), it is shown anyway.
// Windows that live only for their page wait for it.
constexpr guint reveal_fallback_ms = 2000;

// A load that takes longer than this shows the progress bar; a quick one never does.
constexpr guint progress_delay_ms = 500;

// The progress bar is a thin line over the page's top edge in the theme's selection colour;
// where the load has not got to yet the page shows through.
constexpr const char* progress_css =
    "progressbar.load-progress, progressbar.load-progress trough {"
    " min-height: 3px; margin: 0; padding: 0; border: none; border-radius: 0;"
    " background: none; box-shadow: none; }"
    "progressbar.load-progress progress {"
    " min-height: 3px; margin: 0; border: none; border-radius: 0;"
    " background-image: none; background-color: @theme_selected_bg_color; }";

WindowRecord& record_of(gpointer data) { return *static_cast<WindowRecord*>(data); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data)
{
    try {
        record_of(data).decide(decision, type);
    } catch (...) {
        webkit_policy_decision_ignore(decision);  // never unwind into WebKit: fail closed
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    try {
        record_of(data).on_load_changed(event);
    } catch (...) {
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    try {
        return record_of(data).on_load_failed(uri, error) ? TRUE : FALSE;
    } catch (...) {
    }
    return FALSE;  // WebKit shows its error page (not for a cancelled load)
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer data)
{
    try {
        record_of(data).on_tls_failed();
    } catch (...) {
    }
    return FALSE;  // the load fails (and load-failed follows)
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    try {
        record_of(data).on_web_process_terminated(reason);
    } catch (...) {
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    try {
        return record_of(data).on_create(action);
    } catch (...) {
        return nullptr;
    }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    try {
        record_of(data).on_permission_request(request);
    } catch (...) {
        webkit_permission_request_deny(request);  // fail closed
    }
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data)
{
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
    try {
        state = record_of(data).permission_state(query);
    } catch (...) {
    }
    webkit_permission_state_query_finish(query, state);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data)
{
    try {
        record_of(data).on_show_notification(notification);
    } catch (...) {
        webkit_notification_close(notification);  // not shown: the page hears it closed
    }
    return TRUE;  // never WebKit's own way of showing it
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    try {
        record_of(data).on_close_request();
    } catch (...) {
    }
    return TRUE;  // the close request decides for itself whether the window goes
}

void on_view_close(WebKitWebView*, gpointer data)
{
    try {
        record_of(data).on_close_request();  // a page's window.close() is a close request too
    } catch (...) {
    }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data)
{
    auto& record = record_of(data);
    try {
        handle_bridge_message(*record.shell(), record, message, reply);
    } catch (...) {
    }
    return TRUE;
}

gboolean on_reveal_fallback(gpointer data)
{
    try {
        record_of(data).on_reveal_timeout();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void on_notify_loading(GObject*, GParamSpec*, gpointer data)
{
    try {
        record_of(data).on_loading_changed();
    } catch (...) {
    }
}

void on_notify_progress(GObject*, GParamSpec*, gpointer data)
{
    try {
        record_of(data).on_load_progress();
    } catch (...) {
    }
}

gboolean on_progress_delay(gpointer data)
{
    try {
        record_of(data).on_progress_timeout();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void install_progress_style()
{
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || !screen) return;
    auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    if (!gtk_css_provider_load_from_data(provider.get(), progress_css, -1, nullptr)) return;
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

GtkWidget* make_progress_bar()
{
    install_progress_style();
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "load-progress");
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
    gtk_widget_set_can_focus(bar, FALSE);
    gtk_widget_set_no_show_all(bar, TRUE);  // shown by a slow load only
    return bar;
}

std::optional<Url> url_of(const char* uri) { return parse_url(uri ? uri : ""); }

int logical(int value) { return std::max(value, 1); }

}  // namespace

WindowRecord::WindowRecord(ShellState& shell, std::uint64_t id, WindowSpec& spec)
    : shell_(shell),
      id_(id),
      label_(spec.label),
      command_bridge_(spec.command_bridge),
      policy_(spec.policy ? spec.policy : std::make_shared<WindowPolicy>()),
      discard_without_page_(spec.discard_without_page),
      tracker_(navigation_rules_of(policy_, shell.config.built_in_origin), spec.discard_without_page)
{
}

WindowRecord::~WindowRecord()
{
    browsing_.reset();
    detach_extras();
    if (reveal_timer_) g_source_remove(reveal_timer_);
    if (progress_timer_) g_source_remove(progress_timer_);
    if (fit_timer_) g_source_remove(fit_timer_);
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_.get()), this);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_.get(), this);
        gtk_widget_destroy(window_.get());
    }
}

void WindowRecord::build(GRef<WebKitWebView> view, const WindowSpec& spec)
{
    window_ = GRef<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(window_.get());
    gtk_window_set_title(window, spec.title.c_str());
    if (spec.min_width || spec.min_height) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width ? logical(*spec.min_width) : -1;
        hints.min_height = spec.min_height ? logical(*spec.min_height) : -1;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    place_first(spec);
    // A window built without focus must not take it when it is mapped.
    gtk_window_set_focus_on_map(window, spec.focused);

    view_ = std::move(view);
    WebKitWebView* web_view = view_.get();
    // The view fills an overlay whose only other child is the progress bar: the bar lies
    // over the page and takes no room from it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view));
    progress_ = make_progress_bar();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), progress_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), progress_, TRUE);
    browsing_ = std::make_unique<BrowsingControls>(*this, GTK_OVERLAY(overlay), spec.zoom);
    gtk_widget_show(overlay);
    gtk_widget_show(GTK_WIDGET(web_view));
    if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(web_view));

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(gtk::on_decide_policy), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(gtk::on_load_changed), this);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(gtk::on_load_failed), this);
    g_signal_connect(web_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(gtk::on_web_process_terminated), this);
    g_signal_connect(web_view, "create", G_CALLBACK(gtk::on_create), this);
    g_signal_connect(web_view, "permission-request", G_CALLBACK(gtk::on_permission_request), this);
    g_signal_connect(web_view, "query-permission-state", G_CALLBACK(gtk::on_query_permission_state), this);
    g_signal_connect(web_view, "show-notification", G_CALLBACK(gtk::on_show_notification), this);
    g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(web_view, "notify::is-loading", G_CALLBACK(on_notify_loading), this);
    g_signal_connect(web_view, "notify::estimated-load-progress", G_CALLBACK(on_notify_progress), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    watch_gestures(web_view);
    if (command_bridge_) {
        g_signal_connect(webkit_web_view_get_user_content_manager(web_view), bridge_signal(shell_.config).c_str(),
                         G_CALLBACK(on_bridge_message), this);
    }

    attach_extras(GTK_OVERLAY(overlay), spec);

    wants_visible_ = spec.visible;
    wants_focus_ = spec.focused;
    if (wants_visible_ && !discard_without_page_)
        reveal_timer_ = g_timeout_add(reveal_fallback_ms, on_reveal_fallback, this);
}

// Showing waits for the first committed page: drawing the view in software mode
// before its web process has content can stall the UI thread for half a second.
// Until then the window counts as visible when it wants to be.
void WindowRecord::reveal_now()
{
    if (!awaiting_content_ || discarding_) return;
    awaiting_content_ = false;
    if (reveal_timer_) {
        g_source_remove(reveal_timer_);
        reveal_timer_ = 0;
    }
    if (wants_visible_) present(wants_focus_);
    shell_.windows_changed();
}

void WindowRecord::on_reveal_timeout()
{
    reveal_timer_ = 0;  // the source ends with this call
    reveal_now();
}

void WindowRecord::present(bool focus)
{
    GtkWindow* window = this->window();
    if (!focus) {
        gtk_widget_show(GTK_WIDGET(window));
        return;
    }
    gtk_window_set_focus_on_map(window, TRUE);
    if (const auto token = shell_.take_activation_token()) gtk_window_set_startup_id(window, token->c_str());
    // Mapped first: presenting a window that is not shown yet only maps it and
    // leaves the focus to a window manager, and there may be none.
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present_with_time(window, gtk_get_current_event_time());
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void WindowRecord::show()
{
    wants_visible_ = true;
    if (awaiting_content_) {
        if (!reveal_timer_ && !discard_without_page_)
            reveal_timer_ = g_timeout_add(reveal_fallback_ms, on_reveal_fallback, this);
        return;
    }
    gtk_widget_show(window_.get());
    shell_.windows_changed();
}

void WindowRecord::hide()
{
    wants_visible_ = false;
    gtk_widget_hide(window_.get());
    shell_.windows_changed();
}

void WindowRecord::set_focus()
{
    wants_focus_ = true;
    if (awaiting_content_ || !gtk_widget_get_visible(window_.get())) return;  // taken when it is shown
    present(true);
}

void WindowRecord::unminimize() { gtk_window_deiconify(window()); }

bool WindowRecord::is_visible() const
{
    return awaiting_content_ ? wants_visible_ : gtk_widget_get_visible(window_.get());
}

PhysicalPosition WindowRecord::outer_position() const
{
    int x = 0, y = 0;
    gtk_window_get_position(window(), &x, &y);
    const int scale = gtk_widget_get_scale_factor(window_.get());
    return {x * scale, y * scale};
}

PhysicalSize WindowRecord::inner_size() const
{
    int width = 0, height = 0;
    gtk_window_get_size(window(), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_.get());
    return {static_cast<std::uint32_t>(std::max(width, 0) * scale),
            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

void WindowRecord::on_loading_changed()
{
    if (webkit_web_view_is_loading(view_.get())) {
        if (!progress_timer_ && !gtk_widget_get_visible(progress_))
            progress_timer_ = g_timeout_add(progress_delay_ms, on_progress_delay, this);
        return;
    }
    if (progress_timer_) {
        g_source_remove(progress_timer_);
        progress_timer_ = 0;
    }
    gtk_widget_hide(progress_);
}

void WindowRecord::on_progress_timeout()
{
    progress_timer_ = 0;  // the source ends with this call
    if (!webkit_web_view_is_loading(view_.get())) return;
    on_load_progress();
    gtk_widget_show(progress_);
}

void WindowRecord::on_load_progress()
{
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), webkit_web_view_get_estimated_load_progress(view_.get()));
}

// Desktop notifications. WebKit names no origin in a permission request, and names only the
// window's top-level document in a permission query, so both are judged by the document the
// window shows: its committed address. That document is the one whose scripts run until the
// next one commits, also while a newer load is on its way. WebKit refuses a frame whose origin
// differs from the top-level document's before it asks, and the grant goes to the asking
// document's origin: so only the document judged here, or a frame of its own origin, can
// obtain it. A grant lasts as long as the page process; what a page then shows is judged again
// by the same rule, so a document no longer allowed (another business set up, a sign-in page)
// shows nothing.
bool WindowRecord::shown_page_may_notify() const
{
    return committed_ && policy_->may_notify(*committed_);
}

void WindowRecord::page_committed()
{
    committed_ = url_of(webkit_web_view_get_uri(view_.get()));
    if (!shown_page_may_notify()) return;
    // A page process that started before this document was allowed does not know it yet:
    // ask on the document's behalf, in a world of our own, as soon as it is there (a script
    // run through the API counts as the user's gesture). Its request comes back through
    // on_permission_request and is judged like any other.
    webkit_web_view_evaluate_javascript(view_.get(),
                                        "if (typeof Notification === 'function' && Notification.permission === 'default')"
                                        " Notification.requestPermission();",
                                        -1, notification_world, nullptr, nullptr, nullptr, nullptr);
}

void WindowRecord::on_permission_request(WebKitPermissionRequest* request)
{
    // Notifications for the document the program allows; camera, microphone, location and
    // everything else for nobody.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && shown_page_may_notify())
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

WebKitPermissionState WindowRecord::permission_state(WebKitPermissionStateQuery* query) const
{
    if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0)
        return WEBKIT_PERMISSION_STATE_DENIED;  // as every request for it is
    // The query names the top-level document's origin; it must be the one the window shows.
    GText origin(webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
    const bool shown = origin && committed_ && committed_->origin() == origin.get();
    return shown && shown_page_may_notify() ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED;
}

void WindowRecord::on_show_notification(WebKitNotification* notification)
{
    if (!shown_page_may_notify()) {
        webkit_notification_close(notification);
        return;
    }
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    NotificationText text = policy_->notification_text(*committed_, title ? title : "", body ? body : "");
    shell_.notifications->show(id_, notification, std::move(text));
}

void WindowRecord::on_close_request()
{
    if (shell_.placement) shell_.placement->close_requested(*this);
    if (close_handler_) {
        bool cancel = true;  // a handler that fails keeps the window
        try {
            cancel = close_handler_();
        } catch (...) {
        }
        if (cancel) return;
    }
    shell_.close_window(id_);  // destroys this record
}

}  // namespace solvane::gtk
