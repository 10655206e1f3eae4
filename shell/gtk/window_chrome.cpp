// The window around the page: its first size and place on the screen, its title, full
// screen, minimising, closing and quitting by key, and the note that lies over the page.
// Kept apart from the page's loading and navigation (window.cpp). Event-loop thread only.
#include <algorithm>
#include <utility>

#include "core/placement.h"
#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// The note lies over the page's top edge, in the theme's colours, like the find bar.
constexpr const char* note_css =
    ".page-note { background-color: @theme_bg_color; border: 1px solid @borders; border-top: none;"
    " border-radius: 0 0 6px 6px; padding: 6px 10px; }"
    ".page-note label { margin: 0 8px 0 2px; }";

// After the first map the window manager frames and places the window; until then its frame is
// not known, and for this long after the map each settled frame is checked against the screen.
constexpr gint64 fit_window_us = 1'500'000;
// A frame is settled once no configure event came for this long. One change arrives as a burst:
// a maximise is reported as a configure event with the screen's size before the state that says
// maximised, and a move or resize sent in between would become the place the window manager
// restores on un-maximising.
constexpr guint fit_settle_ms = 150;

WindowRecord& record_of(gpointer data) { return *static_cast<WindowRecord*>(data); }

// WebKit answers a page's Notification.requestPermission() made without a user's gesture with
// "denied" at once unless its page process knows the origin as granted already. A process
// learns the grant when it starts (only for origins allowed by then) or when a request is
// allowed; the window's own request on the page's behalf (page_committed) comes a moment after
// the page's first scripts. So in the documents that may notify, the page's request is answered
// once that grant is there: a "denied" that WebKit gave only for want of it becomes "granted"
// as soon as the permission reads so (within a few seconds); any other answer stays as it was.
constexpr const char* permission_script = R"JS((function () {
  "use strict";
  if (typeof Notification !== "function" || typeof Notification.requestPermission !== "function") return;
  var ask = Notification.requestPermission.bind(Notification);
  var WAIT_MS = 5000, LOOK_MS = 25;
  function requestPermission(callback) {
    var answer = ask().then(function (result) {
      if (result !== "denied" || Notification.permission === "denied") return result;
      return new Promise(function (resolve) {
        var deadline = Date.now() + WAIT_MS;
        (function look() {
          if (Notification.permission === "granted") resolve("granted");
          else if (Notification.permission === "denied" || Date.now() > deadline) resolve(result);
          else setTimeout(look, LOOK_MS);
        })();
      });
    });
    if (typeof callback === "function") answer.then(function (result) { callback(result); });
    return answer;
  }
  Object.defineProperty(Notification, "requestPermission",
                        {value: requestPermission, writable: true, configurable: true});
})();)JS";

void on_load_for_notifications(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    try {
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) record_of(data).prepare_notifications();
    } catch (...) {
    }
}

void install_note_style()
{
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || !screen) return;
    auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    if (!gtk_css_provider_load_from_data(provider.get(), note_css, -1, nullptr)) return;
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

int logical(int value) { return std::max(value, 1); }

// The primary monitor's work area (the first monitor's when none is primary), in logical pixels.
std::optional<MonitorRect> primary_work_area()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return MonitorRect{area.x, area.y, static_cast<std::uint32_t>(std::max(area.width, 0)),
                       static_cast<std::uint32_t>(std::max(area.height, 0))};
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data)
{
    try {
        record_of(data).on_configured();
    } catch (...) {
    }
    return FALSE;  // GTK and the placement memory see the event as usual
}

void on_title(GObject*, GParamSpec*, gpointer data)
{
    try {
        record_of(data).on_title_changed();
    } catch (...) {
    }
}

void on_note_button(GtkButton* button, gpointer data)
{
    try {
        const auto index = static_cast<std::size_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "note-index")));
        record_of(data).on_note_action(index);
    } catch (...) {
    }
}

void on_note_close(GtkButton*, gpointer data)
{
    try {
        record_of(data).close_note();
    } catch (...) {
    }
}

// Closing or quitting from a key runs once the key's signal is over: the window (and the
// handler that heard the key) may be gone by then.
struct LaterCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t id;
    bool quit;
};

gboolean run_later(gpointer data)
{
    const auto* call = static_cast<LaterCall*>(data);
    try {
        const auto shell = call->shell.lock();
        WindowRecord* window = shell ? shell->find(call->id) : nullptr;
        if (window && call->quit) {
            const auto policy = window->policy();  // a copy: quitting may close windows
            policy->quit();
        } else if (window) {
            window->on_close_request();
        }
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void later(ShellState& shell, std::uint64_t id, bool quit)
{
    auto* call = new LaterCall{shell.weak_from_this(), id, quit};
    g_idle_add_full(G_PRIORITY_DEFAULT, run_later, call, [](gpointer data) { delete static_cast<LaterCall*>(data); });
}

}  // namespace

void WindowRecord::place_first(const WindowSpec& spec)
{
    GtkWindow* window = this->window();
    minimum_width_ = spec.min_width ? logical(*spec.min_width) : 0;
    minimum_height_ = spec.min_height ? logical(*spec.min_height) : 0;
    WindowBox box{0, 0, static_cast<std::uint32_t>(logical(spec.width)), static_cast<std::uint32_t>(logical(spec.height))};
    const auto area = primary_work_area();
    if (area) {
        // Centred on the primary monitor where the page asked for no place; then fitted, so that
        // a window larger than a small screen neither hangs off it nor hides its title bar.
        // The frame is not known before the window manager has framed the window: it is fitted
        // again then (on_configured).
        box.x = spec.x.value_or(area->x + (static_cast<std::int32_t>(area->width) - static_cast<std::int32_t>(box.width)) / 2);
        box.y = spec.y.value_or(area->y + (static_cast<std::int32_t>(area->height) - static_cast<std::int32_t>(box.height)) / 2);
        box = fit_to_work_area(box, {}, *area,
                               {static_cast<std::uint32_t>(minimum_width_), static_cast<std::uint32_t>(minimum_height_)});
    }
    gtk_window_set_default_size(window, static_cast<int>(box.width), static_cast<int>(box.height));
    if (area || (spec.x && spec.y)) gtk_window_move(window, area ? box.x : *spec.x, area ? box.y : *spec.y);
}

void WindowRecord::attach_extras(GtkOverlay* overlay, const WindowSpec&)
{
    overlay_ = overlay;
    g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_.get(), "map-event", G_CALLBACK(on_configure), this);
    g_signal_connect(view_.get(), "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_for_notifications), this);
}

// Before the document of a load commits (the program's load, its start, each redirect): a
// document that may notify gets the permission script from its first script on; the script
// serves that origin only.
void WindowRecord::prepare_notifications(std::optional<std::string> target)
{
    const char* uri = target ? target->c_str() : webkit_web_view_get_uri(view_.get());
    const auto url = parse_url(uri ? uri : "");
    std::string origin;
    if (url && policy_->may_notify(*url)) origin = url->origin();
    // Kept while other documents load (the events of loads that are replaced come late, and a
    // document of another origin never runs it); replaced when another origin may notify.
    if (origin.empty() || origin == permission_script_origin_) return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_.get());
    if (permission_script_) webkit_user_content_manager_remove_script(manager, permission_script_.get());
    permission_script_origin_ = origin;
    const std::string pattern = origin + "/*";
    const char* allowed[] = {pattern.c_str(), nullptr};
    permission_script_.reset(webkit_user_script_new(permission_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
    webkit_user_content_manager_add_script(manager, permission_script_.get());
}

void WindowRecord::detach_extras()
{
    if (!note_) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(note_actions_));
    for (GList* child = children; child; child = child->next) g_signal_handlers_disconnect_by_data(child->data, this);
    g_list_free(children);
    GList* own = gtk_container_get_children(GTK_CONTAINER(note_));
    for (GList* child = own; child; child = child->next) g_signal_handlers_disconnect_by_data(child->data, this);
    g_list_free(own);
}

void WindowRecord::on_configured()
{
    GtkWidget* widget = window_.get();
    if (!gtk_widget_get_window(widget) || !gtk_widget_get_mapped(widget)) return;
    const gint64 now = g_get_monotonic_time();
    if (fit_until_ == 0) fit_until_ = now + fit_window_us;
    if (now > fit_until_) return;
    if (fit_timer_) g_source_remove(fit_timer_);
    fit_timer_ = g_timeout_add(fit_settle_ms, on_frame_settled, this);
}

gboolean WindowRecord::on_frame_settled(gpointer data)
{
    auto& record = record_of(data);
    record.fit_timer_ = 0;  // the source ends with this call
    try {
        record.fit_to_screen();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void WindowRecord::fit_to_screen()
{
    GtkWidget* widget = window_.get();
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window || !gtk_widget_get_mapped(widget)) return;
    const auto state = gdk_window_get_state(gdk_window);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gdk_window, &origin_x, &origin_y);
    int width = 0, height = 0;
    gtk_window_get_size(window(), &width, &height);
    const FrameExtents extents{std::max(origin_x - frame.x, 0), std::max(frame.x + frame.width - origin_x - width, 0),
                               std::max(origin_y - frame.y, 0), std::max(frame.y + frame.height - origin_y - height, 0)};
    const WindowBox box{frame.x, frame.y, static_cast<std::uint32_t>(std::max(width, 1)),
                        static_cast<std::uint32_t>(std::max(height, 1))};
    const MonitorRect area{work.x, work.y, static_cast<std::uint32_t>(std::max(work.width, 0)),
                           static_cast<std::uint32_t>(std::max(work.height, 0))};
    const WindowBox fitted = fit_to_work_area(
        box, extents, area, {static_cast<std::uint32_t>(minimum_width_), static_cast<std::uint32_t>(minimum_height_)});
    if (fitted == box) return;
    if (fitted.width != box.width || fitted.height != box.height)
        gtk_window_resize(window(), static_cast<int>(fitted.width), static_cast<int>(fitted.height));
    if (fitted.x != box.x || fitted.y != box.y) gtk_window_move(window(), fitted.x, fitted.y);
}

void WindowRecord::on_title_changed()
{
    const char* page_title = webkit_web_view_get_title(view_.get());
    const auto title = policy_->title(page_title ? page_title : "");
    if (title && !title->empty()) gtk_window_set_title(window(), title->c_str());
}

void WindowRecord::minimize() { gtk_window_iconify(window()); }

void WindowRecord::toggle_fullscreen()
{
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    const bool full = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full)
        gtk_window_unfullscreen(window());
    else
        gtk_window_fullscreen(window());
}

void WindowRecord::close_soon() { later(shell_, id_, false); }

void WindowRecord::quit_soon() { later(shell_, id_, true); }

void WindowRecord::build_note_bar()
{
    install_note_style();
    note_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(note_), "page-note");
    gtk_widget_set_halign(note_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(note_, GTK_ALIGN_START);
    note_text_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(note_text_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(note_text_), 80);
    gtk_label_set_selectable(GTK_LABEL(note_text_), FALSE);
    note_actions_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    const std::string& close_text = shell_.config.texts.note_close;
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(close, close_text.c_str());
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    if (AtkObject* accessible = gtk_widget_get_accessible(close)) atk_object_set_name(accessible, close_text.c_str());
    if (AtkObject* accessible = gtk_widget_get_accessible(note_)) atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    for (GtkWidget* child : {note_text_, note_actions_, close}) {
        gtk_container_add(GTK_CONTAINER(note_), child);
        gtk_widget_show(child);
    }
    g_signal_connect(close, "clicked", G_CALLBACK(on_note_close), this);
    gtk_widget_set_no_show_all(note_, TRUE);
    gtk_overlay_add_overlay(overlay_, note_);
}

void WindowRecord::show_note(NoteSpec note)
{
    if (!note_) build_note_bar();
    GList* children = gtk_container_get_children(GTK_CONTAINER(note_actions_));
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    note_spec_ = std::move(note);
    gtk_label_set_text(GTK_LABEL(note_text_), note_spec_.text.c_str());
    for (std::size_t i = 0; i < note_spec_.actions.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(note_spec_.actions[i].label.c_str());
        g_object_set_data(G_OBJECT(button), "note-index", GSIZE_TO_POINTER(i));
        g_signal_connect(button, "clicked", G_CALLBACK(on_note_button), this);
        gtk_container_add(GTK_CONTAINER(note_actions_), button);
        gtk_widget_show(button);
    }
    gtk_widget_show(note_);
}

void WindowRecord::close_note()
{
    if (!note_ || !gtk_widget_get_visible(note_)) return;
    gtk_widget_hide(note_);
    note_spec_ = {};
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void WindowRecord::on_note_action(std::size_t index)
{
    if (index >= note_spec_.actions.size()) return;
    const std::string id = note_spec_.actions[index].id;
    auto handler = std::move(note_spec_.on_action);  // the handler may show another note
    close_note();
    if (handler) handler(id);
}

}  // namespace solvane::gtk
