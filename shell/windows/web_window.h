// The Windows shell's state for one run and its program windows: a Win32 top-level window
// with one web view controller filling its client area. Everything here runs on the
// event-loop thread unless it says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/placement.h"
#include "shell/shell.h"
#include "shell/window_keys.h"
#include "shell/windows/ui_loop.h"
#include "shell/windows/webview2.h"
#include "shell/windows/windows_shell.h"

namespace solvane::windows {

class Placement;

/// The address of a built-in file: <scheme>://<host>/<path>.
[[nodiscard]] std::string built_in_address(const BuiltInOrigin& origin, std::string_view path);
/// True when `uri` is under the built-in origin.
[[nodiscard]] bool is_built_in_page(const BuiltInOrigin& origin, std::string_view uri);

/// A page's request for a new window: the window built for it answers it with its web view.
struct NewWindowRequest {
    std::string url;
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    bool adopted = false;
};

class WebWindow;

struct TrayState {
    TraySpec spec;
    bool built = false;
    bool shown = false;
};

class ShellState : public std::enable_shared_from_this<ShellState> {
public:
    ShellState(ShellConfig config, ShellProgram program, WindowsRun run);
    ~ShellState();
    ShellState(const ShellState&) = delete;
    ShellState& operator=(const ShellState&) = delete;

    [[nodiscard]] WebWindow* find(std::uint64_t id) const;
    [[nodiscard]] WebWindow* find(std::string_view label) const;
    [[nodiscard]] std::shared_ptr<Window> handle(const WebWindow& window);
    expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec);
    /// Builds the window the new-window hook answered with for a page's request; its web view
    /// answers the request, and the runtime loads the request into it. False: not built.
    bool adopt_request(WindowSpec spec, NewWindowRequest& request);
    void close_window(std::uint64_t id);
    /// Closes the window after the current event (never from inside the web view's handler).
    void close_later(std::uint64_t id);

    bool add_tray_icon();
    void remove_tray_icon();
    /// Whether the taskbar holds the icon now (it goes when Explorer ends).
    [[nodiscard]] bool tray_icon_present();
    void notify(DesktopNotice notice);
    void confirm(const std::string& label, ConfirmSpec spec, std::function<void(bool)> answer);
    void show_tray_menu();
    std::optional<LRESULT> on_shell_message(UINT message, WPARAM wparam, LPARAM lparam);
    std::uint64_t start_timer(std::chrono::milliseconds interval, std::function<void()> tick);
    void stop_timer(std::uint64_t id);

    void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
    void start_program();
    void start_instance_thread();
    /// The orderly end: the placement is saved and the program hears Exit, once.
    void finish();

    ShellConfig config;
    ShellProgram program;
    WindowsRun run;
    UiLoop loop;
    std::unique_ptr<Shell> facade;
    ComPtr<ICoreWebView2Environment> environment;
    HWND shell_window = nullptr;
    HICON large_icon = nullptr;
    HICON small_icon = nullptr;
    UINT taskbar_created = 0;
    std::vector<std::unique_ptr<WebWindow>> windows;
    TrayState tray;
    /// What a click on the balloon shown last does.
    std::function<void(std::string_view id)> balloon_action;
    /// The question being asked, while it is.
    HWND question = nullptr;
    bool asking = false;
    std::unique_ptr<Placement> placement;
    std::map<std::uint64_t, std::function<void()>> timers;
    /// The user's key and button presses, seen before the web view's process gets them.
    HHOOK mouse_hook = nullptr;
    HHOOK key_hook = nullptr;
    std::thread instance_thread;
    std::shared_ptr<std::atomic<bool>> instance_stop = std::make_shared<std::atomic<bool>>(false);
    int exit_code = 0;
    bool exit_requested = false;
    bool startup_failed = false;
    bool started = false;

private:
    std::uint64_t next_id_ = 1;
    std::atomic<std::uint64_t> next_timer_{1};
    bool placement_saved_ = false;
    bool exit_heard_ = false;
};

/// The class of the note that lies over a window's page (a child strip above the web view).
inline constexpr wchar_t NOTE_CLASS[] = L"SolvaneNote";

/// Registers the class of program windows once.
void register_window_class(HINSTANCE instance, HICON large_icon, HICON small_icon);

/// The command ids of the note's buttons.
inline constexpr UINT NOTE_CLOSE = 1;
inline constexpr UINT NOTE_ACTION = 100;

class WebWindow {
public:
    WebWindow(ShellState& shell, std::uint64_t id, WindowSpec spec);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    /// Makes the Win32 window and asks the runtime for its web view; `request` when the view
    /// answers a page's request for a new window, else `first_page` is loaded once it is there.
    expected<void, ShellError> build(NewWindowRequest* request, const std::string& first_page);

    [[nodiscard]] std::uint64_t id() const { return id_; }
    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] HWND hwnd() const { return hwnd_; }

    /// The program loads an address (through the window's navigation hook like any other);
    /// `stands_for`: the address the program's own page is shown for after a failure.
    void load(const Url& url, std::optional<Url> stands_for = std::nullopt,
              std::optional<LoadFailure> failure = std::nullopt);
    void load(const std::string& uri);
    void run_script(const std::string& script);
    void show();
    void hide();
    void set_focus();
    void unminimize();
    void minimize();
    void show_note(NoteSpec note);
    void close_note();
    /// The user pressed a key or a mouse button in this window (or the web view told of a gesture).
    void gesture() { last_gesture_ = GetTickCount64(); }
    /// A button of the note was pressed: NOTE_CLOSE or NOTE_ACTION + its index.
    void on_note_command(UINT command);
    [[nodiscard]] bool is_visible() const;
    [[nodiscard]] PhysicalPosition outer_position() const;
    [[nodiscard]] PhysicalSize inner_size() const;
    void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }
    /// Full screen: borderless over the whole monitor, and back to the place it had before.
    void set_fullscreen(bool on);
    [[nodiscard]] bool is_fullscreen() const { return fullscreen_; }
    /// While full screen: the window as it was before (the place it goes back to).
    [[nodiscard]] const WindowState& normal_state() const { return normal_state_; }

    /// Hands the program's answer to a bridge call to the page (the call's number as JSON).
    void answer(const std::string& call, bool ok, const std::string& json_or_error);
    /// The window procedure's work for this window.
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void controller_ready(HRESULT result, ICoreWebView2Controller* controller);
    void subscribe();
    void fit_view();
    void layout_note(int width, int& height);
    void note_font(UINT dpi);
    void on_close_request();
    void discard_unseen();
    void show_instead(const Url& url, std::optional<Url> stands_for = std::nullopt,
                      std::optional<LoadFailure> failure = std::nullopt);
    void navigate_view(const std::string& uri);
    /// Asks the policy where the tracker says so and applies what every verdict says
    /// besides its step (the page-load report, an unseen window going).
    Verdict settle(Verdict verdict);
    [[nodiscard]] bool new_window_wanted(const Url& url, bool by_user) const;

    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
    /// Does what a browser key asks of the window.
    void act(BrowsingKey key);
    /// Puts the window over the whole monitor it is on.
    void cover_monitor(UINT flags);
    void on_title_changed();
    [[nodiscard]] std::string current_source() const;

    ShellState& shell_;
    std::uint64_t id_;
    std::string label_;
    std::shared_ptr<WindowPolicy> policy_;
    WindowSpec spec_;
    HWND hwnd_ = nullptr;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::shared_ptr<NewWindowRequest> request_;
    std::optional<std::string> waiting_load_;
    std::vector<std::string> waiting_scripts_;
    NavigationTracker tracker_;
    /// The runtime's id and the address (after redirect hops) of the window's load under way.
    UINT64 loading_ = 0;
    std::optional<Url> loading_url_;
    bool content_seen_ = false;
    bool download_in_load_ = false;  // a download began while it was under way
    ULONGLONG last_gesture_ = 0;      // GetTickCount64 of the user's last press in the window; 0: none
    std::function<bool()> close_handler_;
    /// The note over the page: its strip, its text, its buttons (the close button last).
    HWND note_ = nullptr;
    HWND note_text_ = nullptr;
    std::vector<HWND> note_buttons_;
    HFONT note_font_ = nullptr;
    UINT note_font_dpi_ = 0;
    NoteSpec note_spec_;
    int zoom_ = ZOOM_NORMAL;
    /// The page-first keys pressed in the window, waiting for the page to leave them alone.
    PageFirstKeys page_keys_;
    /// Full screen, and what the window was before it: its placement and style, and what the
    /// placement memory sees of it meanwhile (the place it goes back to).
    bool fullscreen_ = false;
    WINDOWPLACEMENT before_fullscreen_{};
    LONG_PTR style_before_fullscreen_ = 0;
    WindowState normal_state_{};
    bool revealed_ = false;
    bool discarding_ = false;
    bool maximize_on_show_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    friend class Placement;
};

}  // namespace solvane::windows
