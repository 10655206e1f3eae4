// A program window: a toplevel GtkWindow with one WebKitWebView, its hooks wired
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

struct DiscardCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t id;
};

struct LoadCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t id;
    std::string uri;
};

gboolean load_later(gpointer data)
{
    const auto* call = static_cast<LoadCall*>(data);
    try {
        if (auto shell = call->shell.lock())
            if (WindowRecord* window = shell->find(call->id)) window->load(call->uri);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// A gateway that answers 502, 503 or 504 with nothing in the body has no page to show:
// the site behind it is away, as if nothing had answered.
bool is_empty_gateway_error(WebKitURIResponse* response)
{
    if (!response) return false;
    const guint status = webkit_uri_response_get_status_code(response);
    if (status != 502 && status != 503 && status != 504) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    return headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
           soup_message_headers_get_content_length(headers) == 0;
}

gboolean discard_window(gpointer data)
{
    const auto* call = static_cast<DiscardCall*>(data);
    try {
        if (auto shell = call->shell.lock()) shell->close_window(call->id);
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

// A load stopped on purpose (by the program or the user), as against one that failed and
// gets WebKit's error page.
bool is_cancellation(const GError* error)
{
    return error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
}

// A load ended by a policy decision: its response was refused or saved as a download.
bool is_interrupted_by_policy(const GError* error)
{
    return error && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

std::optional<Url> url_of(const char* uri) { return parse_url(uri ? uri : ""); }

int logical(int value) { return std::max(value, 1); }

// Centre of the primary monitor's work area (the first monitor when none is primary).
std::optional<GdkRectangle> primary_work_area()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace

WindowRecord::WindowRecord(ShellState& shell, std::uint64_t id, WindowSpec& spec)
    : shell_(shell),
      id_(id),
      label_(spec.label),
      command_bridge_(spec.command_bridge),
      hooks_(std::move(spec.hooks)),
      discard_without_page_(spec.discard_without_page)
{
}

WindowRecord::~WindowRecord()
{
    browsing_.reset();
    if (reveal_timer_) g_source_remove(reveal_timer_);
    if (progress_timer_) g_source_remove(progress_timer_);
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
    gtk_window_set_default_size(window, logical(spec.width), logical(spec.height));
    if (spec.min_width || spec.min_height) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width ? logical(*spec.min_width) : -1;
        hints.min_height = spec.min_height ? logical(*spec.min_height) : -1;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    std::optional<int> x = spec.x, y = spec.y;
    if (!x || !y) {
        if (const auto area = primary_work_area()) {
            if (!x) x = area->x + (area->width - logical(spec.width)) / 2;
            if (!y) y = area->y + (area->height - logical(spec.height)) / 2;
        }
    }
    if (x && y) gtk_window_move(window, *x, *y);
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

// WebKit asks the same navigation question for the window and for every frame
// inside its page, and says only once a response arrives whether it was the
// window's own document (`is_main_frame_main_resource`). So:
// - an address that the program itself loads is the window's: decided at once;
// - an address that reaches a response (http, https, data, blob, the built-in
//   scheme) is let go and settled at its response: in the window, the navigation
//   hook decides and acts (sign-in, browser); in a frame, the frame rule decides
//   and a refusal is silent. A window navigation that fails before any response
//   (a host that cannot be reached) is settled by the hook at its failure;
// - any other address (mailto:, tel:, file:, …) never gets a response: it is
//   refused, and handed to the hook only when a user's gesture or a click asked
//   for it (an iframe's own load has neither); about:blank and about:srcdoc, which
//   frames may load, go ahead.
// The price: one request reaches a foreign or sign-in address before the window
// hands it on.
namespace {

bool reaches_response(const Url& url, std::string_view built_in_scheme)
{
    const auto scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == built_in_scheme;
}

bool is_network(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

bool WindowRecord::stays_in_window(const Url& url) const
{
    return !hooks_.stays_in_window || hooks_.stays_in_window(url);
}

bool WindowRecord::frame_may_load(const Url& url) const
{
    return !hooks_.frame_navigation || hooks_.frame_navigation(url);
}

bool WindowRecord::window_navigation(const Url& url)
{
    return !hooks_.navigation || hooks_.navigation(url);
}

void WindowRecord::load(const std::string& uri)
{
    std::string target = uri;
    if (const auto url = url_of(uri.c_str())) {
        if (hooks_.local_address)
            if (const auto local = hooks_.local_address(*url)) target = local->href();
    }
    // The program's own load is the window navigating: its hook is asked at its decision.
    program_load_uri_ = target;
    webkit_web_view_load_uri(view_.get(), target.c_str());
}

// A response the view cannot show, or one the server marks as an attachment, is saved.
bool WindowRecord::wants_download(WebKitResponsePolicyDecision* decision) const
{
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    GText owned(disposition);
    return g_ascii_strcasecmp(owned.get(), "attachment") == 0;
}

void WindowRecord::decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto url = url_of(uri);
    if (!url) {
        webkit_policy_decision_ignore(decision);
        first_navigation_showed_nothing();
        return;
    }
    const bool asked_by_user = webkit_navigation_action_is_user_gesture(action) ||
                               webkit_navigation_action_get_navigation_type(action) ==
                                   WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const bool by_program = !webkit_navigation_action_is_redirect(action) && program_load_uri_ == uri;
    if (by_program) program_load_uri_.reset();

    if (hooks_.local_address) {
        if (const auto local = hooks_.local_address(*url)) {
            // Never a network load: the window shows its own page instead, or nothing.
            webkit_policy_decision_ignore(decision);
            if (asked_by_user || by_program)
                load(local->href());
            else
                first_navigation_showed_nothing();
            return;
        }
    }
    if (by_program) {
        // Certainly the window itself: decided here, as the program asked.
        if (window_navigation(*url)) {
            window_decided_uri_ = uri;
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
            first_navigation_showed_nothing();
        }
        return;
    }
    const bool in_window = stays_in_window(*url);
    const bool in_frame = frame_may_load(*url);
    // Without a response there is no telling the window from a frame: such an address
    // goes ahead only where a frame may have it too (about:blank, about:srcdoc).
    if (reaches_response(*url, shell_.config.built_in_origin.scheme) ? (in_window || in_frame || is_network(*url))
                                                                      : in_frame) {
        webkit_policy_decision_use(decision);
        return;
    }
    // Before the window has a page, nothing but the window itself navigates: an extra
    // window whose first navigation is refused here goes unseen.
    webkit_policy_decision_ignore(decision);
    if (asked_by_user) (void)window_navigation(*url);
    first_navigation_showed_nothing();
}

void WindowRecord::decide_response(WebKitPolicyDecision* decision)
{
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const auto url = url_of(uri);
    bool proceed = false;
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        window_responded_ = true;
        if (!url) {
            proceed = false;
        } else if (window_decided_uri_ == uri) {
            proceed = true;  // the program's own load, decided at its start
        } else {
            proceed = window_navigation(*url);
            window_decided_uri_ = uri;
        }
        if (proceed && hooks_.load_failed &&
            is_empty_gateway_error(webkit_response_policy_decision_get_response(response))) {
            // Stopped here; the failure that follows shows the window's own page for it.
            report_page_load(PageLoad::Started, uri);
            gateway_failed_ = true;
            webkit_policy_decision_ignore(decision);
            return;
        }
        if (proceed)
            report_page_load(PageLoad::Started, uri);
        else
            first_navigation_showed_nothing();  // refused before its first page: an extra window goes unseen
    } else if (!url) {
        proceed = false;
    } else {
        proceed = frame_may_load(*url);  // a frame inside the page: silent either way
    }
    if (!proceed)
        webkit_policy_decision_ignore(decision);
    else if (wants_download(response)) {
        // The window's own page turned out to be a file: that download may go on without a key press.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) page_response_downloads(view_.get());
        webkit_policy_decision_download(decision);
    }
    else
        webkit_policy_decision_use(decision);
}

void WindowRecord::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decide_navigation(decision, webkit_navigation_policy_decision_get_navigation_action(
                                        WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        return;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // Let it through to `create`, where the new-window hook decides.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (hooks_.new_window && url_of(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decide_response(decision);
        return;
    default:
        webkit_policy_decision_ignore(decision);  // a kind this code does not know
        return;
    }
}

void WindowRecord::report_page_load(PageLoad event, const char* uri)
{
    if (!hooks_.page_load) return;
    if (const auto url = url_of(uri)) hooks_.page_load(label_, event, *url);
}

void WindowRecord::on_load_changed(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // A new load of the window's own document; its navigation is settled at its
        // response (or its failure). WebKit's error page after a failed load is no
        // page load of the program's.
        window_responded_ = false;
        committed_without_response_ = false;
        load_failed_ = false;
        tls_failed_ = false;
        gateway_failed_ = false;
        in_error_page_ = std::exchange(error_page_next_, false);
        break;
    case WEBKIT_LOAD_COMMITTED: {
        page_committed();
        // Shown without a response of its own (a page from the history cache,
        // about:blank): the address is known now, and the hook hears of it here.
        const bool settled_here = !window_responded_ && !in_error_page_;
        const char* uri = webkit_web_view_get_uri(view_.get());
        const auto url = url_of(uri);
        if (settled_here && url && window_decided_uri_ != uri && !window_navigation(*url)) {
            webkit_web_view_stop_loading(view_.get());
            first_navigation_showed_nothing();
            reveal_now();
            break;
        }
        has_page_ = true;
        reveal_now();
        if (settled_here && url) {
            committed_without_response_ = true;
            report_page_load(PageLoad::Started, uri);
        }
        break;
    }
    case WEBKIT_LOAD_FINISHED: {
        const bool ours = (window_responded_ || committed_without_response_) && !std::exchange(in_error_page_, false);
        // An https page counts as loaded only with a certificate that passed.
        const char* uri = webkit_web_view_get_uri(view_.get());
        if (ours && !load_failed_ && uri && g_str_has_prefix(uri, "https:")) {
            GTlsCertificate* certificate = nullptr;
            GTlsCertificateFlags errors{};
            if (!webkit_web_view_get_tls_info(view_.get(), &certificate, &errors) || errors != 0) load_failed_ = true;
        }
        if (ours && !load_failed_) report_page_load(PageLoad::Finished, uri);
        window_responded_ = false;
        committed_without_response_ = false;
        load_failed_ = false;
        window_decided_uri_.reset();
        shell_.windows_changed();  // a hidden page that finished loading settles before memory is given back
        break;
    }
    default:
        break;
    }
}

bool WindowRecord::on_load_failed(const char* uri, GError* error)
{
    // A failed load (TLS, network, interrupted) does not count as loaded.
    load_failed_ = true;
    const bool gateway_failed = std::exchange(gateway_failed_, false);
    // A load that was stopped on purpose (by the user, a newer navigation, a refused
    // response or one saved as a download) shows no error page and asks for nothing.
    // A window that lives only for its page and never had one goes unseen: a refused
    // response and a download close it themselves.
    if (!gateway_failed && (is_cancellation(error) || is_interrupted_by_policy(error))) {
        if (discard_without_page_ && !has_page_) {
            if (is_cancellation(error)) first_navigation_showed_nothing();
            return false;
        }
        reveal_now();
        return false;
    }
    const auto url = url_of(uri);
    if (!window_responded_ && url && window_decided_uri_ != uri) {
        // Failed before any response: the window's navigation is settled here.
        window_decided_uri_ = uri;
        if (!window_navigation(*url)) {
            // Handed elsewhere: the window stays on its page, and one without a page goes.
            first_navigation_showed_nothing();
            reveal_now();
            return true;
        }
        report_page_load(PageLoad::Started, uri);
    } else if (!window_responded_ && url) {
        report_page_load(PageLoad::Started, uri);  // the program's own load, decided at its start
    }
    if (url && hooks_.load_failed) {
        const auto failure = std::exchange(tls_failed_, false) ? LoadFailure::Insecure : LoadFailure::Unreachable;
        if (const auto instead = hooks_.load_failed(label_, *url, failure)) {
            // The program's own page in place of the engine's.
            show_instead(*instead);
            reveal_now();
            return true;
        }
    }
    error_page_next_ = true;  // WebKit's error page, as for any page that cannot be loaded
    reveal_now();              // to show it
    return false;
}

void WindowRecord::show_instead(const Url& url)
{
    auto* call = new LoadCall{shell_.weak_from_this(), id_, url.href()};
    g_idle_add_full(G_PRIORITY_DEFAULT, load_later, call, [](gpointer data) { delete static_cast<LoadCall*>(data); });
}

void WindowRecord::on_web_process_terminated(WebKitWebProcessTerminationReason reason)
{
    // Ended by the program itself (to free memory, say): it loads again when it wants to.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !hooks_.display_ended) return;
    const auto url = url_of(webkit_web_view_get_uri(view_.get()));
    if (!url) return;
    if (const auto next = hooks_.display_ended(label_, *url)) show_instead(*next);
}

void WindowRecord::on_download_started()
{
    // The first page turned out to be a file: the download carries on without the window.
    first_navigation_showed_nothing();
}

void WindowRecord::first_navigation_showed_nothing()
{
    if (!discard_without_page_ || has_page_ || discarding_) return;
    discarding_ = true;
    // Later, not from inside WebKit's signal: the view goes with the window.
    auto* call = new DiscardCall{shell_.weak_from_this(), id_};
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, discard_window, call,
                    [](gpointer data) { delete static_cast<DiscardCall*>(data); });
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
    return committed_ && hooks_.may_notify && hooks_.may_notify(*committed_);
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
    NotificationText text = hooks_.notification_text
                                ? hooks_.notification_text(*committed_, title ? title : "", body ? body : "")
                                : NotificationText{title ? title : "", body ? body : ""};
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
