// What the GTK shell keeps for one run, shared by the shell, the window handles
// and the signal handlers. Everything with a GObject inside is touched only on
// the event-loop thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/browsing.h"
#include "shell/gtk/event_loop.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/hidden_memory.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/placement.h"
#include "shell/gtk/request_stops.h"
#include "shell/gtk/tray.h"
#include "shell/shell.h"

namespace solvane::gtk {

/// The address of a built-in file: <scheme>://<host>/<path> of the configured origin.
[[nodiscard]] std::string built_in_address(const BuiltInOrigin& origin, std::string_view path);
/// True when `uri` is a page of the built-in files.
[[nodiscard]] bool is_built_in_page(const BuiltInOrigin& origin, const char* uri);

class ShellState;

/// A web view that a page asked for and that waits for the answer of its opener's
/// policy: its navigation decisions are held until a window is built around it or it is dropped.
struct PendingView {
    PendingView(std::uint64_t opener, Url requested) : opener_id(opener), url(std::move(requested)) {}
    std::uint64_t opener_id;
    Url url;
    GRef<WebKitWebView> view;
    std::vector<std::pair<GRef<WebKitPolicyDecision>, WebKitPolicyDecisionType>> held;
};

/// One program window: a toplevel GtkWindow with one WebKitWebView.
class WindowRecord {
public:
    WindowRecord(ShellState& shell, std::uint64_t id, WindowSpec& spec);
    ~WindowRecord();
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;

    /// Builds the GtkWindow around `view` (new, or adopted from a page's request).
    void build(GRef<WebKitWebView> view, const WindowSpec& spec);

    [[nodiscard]] ShellState* shell() const { return &shell_; }
    [[nodiscard]] std::uint64_t id() const { return id_; }
    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] bool command_bridge() const { return command_bridge_; }
    /// The window's policy; a copy of the pointer keeps it while a call may close the window.
    [[nodiscard]] const std::shared_ptr<WindowPolicy>& policy() const { return policy_; }
    [[nodiscard]] WebKitWebView* view() const { return view_.get(); }
    [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(window_.get()); }

    void load(const std::string& uri);
    /// The program loads an address (a built-in host name mapped to its page); `stands_for`:
    /// the address the program's own page is shown for, after `failure`.
    void load(const Url& url, std::optional<Url> stands_for = std::nullopt,
              std::optional<LoadFailure> failure = std::nullopt);
    /// The page's request this window was built for by the opener's policy, which WebKit
    /// loads into the adopted view itself: the program's load of that very address.
    void adopt_load(const Url& url);
    /// F5, Ctrl+R: the page again, or the address the program's own page stands for.
    void reload();
    /// One step back (-1) or forward (1) under the window's rule; false when none is taken.
    bool step_in_history(int direction) { return browsing_ && browsing_->step_in_history(direction); }
    /// Whether back or forward from the page shown to `target` may go ahead.
    [[nodiscard]] bool may_step(const Url& target) const;
    /// Whether the window shows the program's own page for an address (after a failure).
    [[nodiscard]] bool stands_in_for_address() const { return tracker_.reload_by_program(); }
    void show();
    void hide();
    void set_focus();
    void unminimize();
    [[nodiscard]] bool is_visible() const;
    [[nodiscard]] PhysicalPosition outer_position() const;
    [[nodiscard]] PhysicalSize inner_size() const;
    void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }
    [[nodiscard]] int minimum_width() const { return minimum_width_; }
    [[nodiscard]] int minimum_height() const { return minimum_height_; }

    // The window around the page (window_chrome.cpp): notes, title, full screen, fitting the screen.
    void minimize();
    void toggle_fullscreen();
    void show_note(NoteSpec note);
    void close_note();
    /// Ctrl+W: as the close button, once the key's handling is over.
    void close_soon();
    /// Ctrl+Q: the program's quit hook, once the key's handling is over.
    void quit_soon();
    void on_title_changed();
    /// The window was mapped or configured: once the frame has settled, a frame that does not
    /// fit its work area is fitted.
    void on_configured();
    static gboolean on_frame_settled(gpointer data);
    void fit_to_screen();
    void on_note_action(std::size_t index);
    /// A load starts or is redirected: the document it brings gets what it needs to be told
    /// its notification permission from its first script on.
    /// `target`: the address the program is about to load (before WebKit knows of it).
    void prepare_notifications(std::optional<std::string> target = std::nullopt);

    /// Decides one policy decision of this window's view; always decides.
    void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    // Signal entry points (called from the C trampolines in window.cpp).
    void on_load_changed(WebKitLoadEvent event);
    /// True when the failure was handled here and WebKit shows no error page.
    [[nodiscard]] bool on_load_failed(const char* uri, GError* error);
    [[nodiscard]] GtkWidget* on_create(WebKitNavigationAction* action);
    void on_close_request();
    /// Ends the wait for the first page: shows the window if it wants to be visible.
    void reveal_now();
    void on_reveal_timeout();
    /// A download started from this window's view.
    void on_download_started();
    /// A load stopped at its start by the page process: the view is stopped only if it still loads.
    void stop_unless_stopped();
    void on_loading_changed();
    void on_load_progress();
    void on_progress_timeout();
    /// The connection of the current load failed its TLS check (load-failed follows).
    void on_tls_failed() { tls_failure_reported_ = true; }
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void on_permission_request(WebKitPermissionRequest* request);
    /// A permission query (the Permissions API); the answer to the page.
    [[nodiscard]] WebKitPermissionState permission_state(WebKitPermissionStateQuery* query) const;
    void on_show_notification(WebKitNotification* notification);

private:
    /// The first size and place: the requested (or centred) box fitted to the work area.
    void place_first(const WindowSpec& spec);
    void attach_extras(GtkOverlay* overlay, const WindowSpec& spec);
    void detach_extras();
    void build_note_bar();
    /// Loads `url` in place of what the window could not show, once WebKit's signal is over.
    void show_instead(const Url& url, std::optional<Url> stands_for = std::nullopt,
                      std::optional<LoadFailure> failure = std::nullopt);
    void present(bool focus);
    /// The first navigation ended without a page: a window that lives only for its page goes.
    void discard_unseen();
    void decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action);
    void decide_response(WebKitPolicyDecision* decision);
    /// Asks the policy where the tracker says so, reports page loads, discards an unseen
    /// window: the verdict that stands.
    Verdict settle(Verdict verdict);
    void apply(WebKitPolicyDecision* decision, const Verdict& verdict);
    /// The page processes forget the requests of this window's page they were told to stop.
    void forget_stops();
    [[nodiscard]] bool wants_download(WebKitResponsePolicyDecision* decision) const;
    /// Whether the document the window shows now may show desktop notifications.
    [[nodiscard]] bool shown_page_may_notify() const;
    void page_committed();

    ShellState& shell_;
    std::uint64_t id_;
    std::string label_;
    bool command_bridge_;
    std::shared_ptr<WindowPolicy> policy_;
    GRef<GtkWidget> window_;
    GRef<WebKitWebView> view_;
    std::function<bool()> close_handler_;
    // Shown only at the first commit of a page: drawing the view before its web
    // process has content can stall the UI thread (see reveal_now).
    bool awaiting_content_ = true;
    bool wants_visible_ = false;
    bool wants_focus_ = false;
    bool discard_without_page_ = false;
    bool discarding_ = false;
    // Every navigation of this window, decided by one tracker.
    NavigationTracker tracker_;
    // WebKit reports a TLS failure just before the load's failure.
    bool tls_failure_reported_ = false;
    // The window's own page was just decided as a download; its load ends by a policy change.
    bool response_downloads_ = false;
    // A navigation was named to the page process to stop since the last load started; the
    // load that starts now and is handed over waits for its failure before the view is stopped.
    bool stop_named_ = false;
    bool stop_pending_ = false;
    // The address of the top-level document the window shows (its last commit). Until a
    // newer document commits, the old one is the one whose scripts run, whatever loads.
    std::optional<Url> committed_;
    guint reveal_timer_ = 0;
    // The thin bar over the top edge of the view that shows a slow load; owned by the window.
    GtkWidget* progress_ = nullptr;
    guint progress_timer_ = 0;
    int minimum_width_ = 0, minimum_height_ = 0;
    // The note over the page (built on first use, owned by the overlay) and its buttons' handler.
    GtkOverlay* overlay_ = nullptr;
    GtkWidget* note_ = nullptr;
    GtkWidget* note_text_ = nullptr;
    GtkWidget* note_actions_ = nullptr;
    NoteSpec note_spec_;
    // Until then (monotonic microseconds) the frame is fitted to the screen as the window
    // manager settles it after the first map; 0 before the first map.
    gint64 fit_until_ = 0;
    // The fit waits for the end of a burst of configure events.
    guint fit_timer_ = 0;
    // The script that answers a page's permission request once the grant is there, and the
    // origin it serves (empty: none).
    Owned<WebKitUserScript, webkit_user_script_unref> permission_script_;
    std::string permission_script_origin_;
    // Keys, mouse buttons, find bar and context menu; dropped first, while the widgets exist.
    std::unique_ptr<BrowsingControls> browsing_;
};

/// The state of one run of the shell.
class ShellState : public std::enable_shared_from_this<ShellState> {
public:
    ShellState(ShellConfig config_in, ShellProgram program_in);
    ~ShellState();
    ShellState(const ShellState&) = delete;
    ShellState& operator=(const ShellState&) = delete;

    ShellConfig config;
    ShellProgram program;
    /// The Shell the program is handed.
    std::unique_ptr<Shell> facade;
    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    GRef<WebKitWebContext> context;
    GRef<WebKitSettings> settings;
    GMainLoop* main_loop = nullptr;
    std::atomic<int> exit_code{0};
    std::atomic<bool> exit_requested{false};
    bool startup_failed = false;
    /// The window placement memory, when the program asked for one.
    std::unique_ptr<PlacementService> placement;
    /// Gives memory back while every window is hidden.
    std::unique_ptr<HiddenMemory> hidden_memory;
    /// The page processes' extension that stops a window's own requests; absent without it.
    std::unique_ptr<RequestStops> request_stops;
    /// A window was built, shown, hidden or closed, or a page finished loading.
    void windows_changed()
    {
        if (hidden_memory) hidden_memory->windows_changed();
    }
    /// The pages' desktop notifications.
    std::unique_ptr<DesktopNotifications> notifications;

    // Loop thread only.
    std::vector<std::unique_ptr<WindowRecord>> windows;
    std::vector<std::unique_ptr<PendingView>> pending_views;
    TrayIconPtr tray;

    [[nodiscard]] WindowRecord* find(std::uint64_t id) const;
    [[nodiscard]] WindowRecord* find(std::string_view label) const;
    [[nodiscard]] WindowRecord* find(WebKitWebView* view) const;

    /// Builds a window on the loop thread.
    [[nodiscard]] expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec);
    /// Builds the window the opener's policy answered with around the view a page's request
    /// waits for; WebKit loads that request into it, as the program's own load.
    [[nodiscard]] WindowRecord* adopt_view(WindowSpec spec, PendingView& request);
    /// Destroys a window and removes it from the lookup.
    void close_window(std::uint64_t id);
    /// A handle for the program to a window that exists.
    [[nodiscard]] std::shared_ptr<Window> handle(const WindowRecord& record);
    /// Asks the opener's policy for the window to build around a view a page asked for, and builds it.
    void resolve_pending(PendingView* pending);
    /// The loop has ended in order (or the display is gone): the placement memory is
    /// saved, then the program hears Exit.
    void finish(bool display_alive);
    /// Releases every window and web object; the loop has ended.
    void tear_down();

    /// An activation token from a second start, used by the next focus request.
    [[nodiscard]] std::optional<std::string> take_activation_token();
    void set_activation_token(std::string token);

private:
    bool placement_saved_ = false;
    bool exit_heard_ = false;
    std::uint64_t next_id_ = 1;
    std::mutex token_mutex_;
    std::optional<std::string> activation_token_;
};

}  // namespace solvane::gtk
