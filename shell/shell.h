// The window shell as the program sees it: windows with one web view, the
// page command bridge, worker tasks, per-user folders, the opener and exit.
// No toolkit header appears here; the GTK backend lives in shell/gtk/.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/file_io.h"
#include "core/navigation_decision.h"
#include "core/notification_text.h"
#include "core/placement.h"
#include "core/url.h"
#include "core/zoom.h"
#include "shell/browsing.h"
#include "shell/navigation_tracker.h"

namespace solvane {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The shell's failure text for a window operation (never shown to users).
using ShellError = std::string;

/// A button of a note or a desktop notification: what it is called, and the id its handler hears.
struct NoteAction {
    std::string id;
    std::string label;
};

/// A note over a window's page, in the find bar's place (not a dialog): one sentence, buttons,
/// and a button that closes it. A newer note takes the place of the one shown.
struct NoteSpec {
    std::string text;
    std::vector<NoteAction> actions;
    /// On the event-loop thread, with the id of the button pressed; the note closes first.
    std::function<void(std::string_view id)> on_action;
};

/// A desktop notification of the program's own (not a page's).
struct DesktopNotice {
    std::string summary;
    std::string body;
    std::vector<NoteAction> actions;
    /// On the event-loop thread, with the id of the action the user chose.
    std::function<void(std::string_view id)> on_action;
    /// On the event-loop thread when the desktop has no notification service (or it refused).
    std::function<void()> unavailable;
};

/// A question in a small modal dialog: a heading, one paragraph and two buttons.
struct ConfirmSpec {
    std::string title;
    std::string text;
    std::string cancel;   // the default button (Enter, Escape and closing the dialog choose it)
    std::string confirm;
};

/// A program window holding one web view. Every operation may be called from
/// any thread; the shell carries it to the event-loop thread and waits for it.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    /// Loads an address in the web view (it passes the window's policy like any navigation).
    virtual expected<void, ShellError> navigate(const Url& url) = 0;
    virtual expected<void, ShellError> run_script(std::string_view script) = 0;
    virtual expected<void, ShellError> show() = 0;
    virtual expected<void, ShellError> hide() = 0;
    virtual expected<void, ShellError> set_focus() = 0;
    virtual expected<void, ShellError> unminimize() = 0;
    [[nodiscard]] virtual expected<bool, ShellError> is_visible() = 0;
    /// Top-left corner of the window frame, in physical pixels.
    [[nodiscard]] virtual expected<PhysicalPosition, ShellError> outer_position() = 0;
    /// The client area, in physical pixels.
    [[nodiscard]] virtual expected<PhysicalSize, ShellError> inner_size() = 0;
    /// Called on the event-loop thread when the user asks to close the window;
    /// returning true cancels the close.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
    /// Minimises (iconifies) the window; it stays in the desktop's task list.
    virtual expected<void, ShellError> minimize() = 0;
    /// Shows a note over the page in place of any note shown.
    virtual expected<void, ShellError> show_note(NoteSpec note) = 0;
    /// Closes the note, if one is shown.
    virtual expected<void, ShellError> close_note() = 0;
};

/// Where the built-in files are served: <scheme>://<host>/<path>.
struct BuiltInOrigin {
    std::string scheme;  // "solvane-app"
    std::string host;    // "localhost"
};

/// A page's wishes for a new window, in logical pixels; absent where not given.
struct WindowFeatures {
    std::optional<int> x, y, width, height;
};

enum class PageLoad { Started, Finished };

/// What let a download begin, as far as the window can tell.
enum class DownloadCause {
    UserAction,  // a key, button or touch press in the window shortly before
    PageItself,  // the window's own page turned out to be a file (a main-frame response)
    Unprompted,  // neither: a script or a frame without the user
};

/// Why a window's own page could not be shown: nothing answered (no network, a name that
/// does not resolve, a refused connection), the site's gateway answered for it with an
/// error and nothing else (502, 503 or 504 without a body: the site behind it is away), or
/// the connection was not secure (the page is never shown then).
enum class LoadFailure { Unreachable, Gateway, Insecure };

class WindowPolicy;

/// How to build a window with one web view.
struct WindowSpec {
    std::string label;
    /// A built-in page ("index.html"), or else `url`.
    std::optional<std::string> built_in_page;
    std::optional<Url> url;
    std::string title;
    /// Inner size in logical pixels.
    int width = 800, height = 600;
    /// Minimum inner size in logical pixels; absent: none.
    std::optional<int> min_width, min_height;
    /// Outer position in logical pixels; absent: centred on the primary display.
    std::optional<int> x, y;
    bool visible = true;
    bool focused = true;
    /// For a window opened on a page's request: it is shown only once its first page
    /// commits, and closed unseen when its first navigation shows nothing in it (refused
    /// by the navigation policy, saved as a download, cancelled).
    bool discard_without_page = false;
    /// Built-in pages in this window may call the program's commands (ShellProgram::command).
    bool command_bridge = false;
    /// The page's zoom in percent when the window is built.
    int zoom = ZOOM_NORMAL;
    /// What the program decides for the window, for its lifetime; null: every default of WindowPolicy.
    std::shared_ptr<WindowPolicy> policy;
};

/// What the program decides for one window: asked by the shell on the event-loop thread
/// (a download's end may come after its window has closed). A shell drives it from what its
/// web view reports, through the window's NavigationTracker (see `navigation_rules_of` and
/// `settle`). Each default is the answer of a user of the shell that does not care: pages
/// load in the window and in frames, no address is served locally, new windows and downloads
/// are refused, no page may notify, the keys for zoom and quit do nothing, and the menu, the
/// title and the engine's own error pages stay as they are.
class WindowPolicy {
public:
    virtual ~WindowPolicy() = default;

    // Questions without side effects. The tracker asks them while the web view decides, also
    // before it is known whether the window or a frame inside its page loads.

    /// What the window would do with an address (Allow: show it in the window).
    [[nodiscard]] virtual Decision classify(const Url& url);
    /// Whether a frame inside a page may load the address; a refusal is silent.
    [[nodiscard]] virtual bool frame_may_load(const Url& url);
    /// The address the window serves itself in place of this one (its built-in pages under a
    /// host name of their own), or absent.
    [[nodiscard]] virtual std::optional<Url> local_address(const Url& url);
    /// Whether the user may go back or forward (keys, mouse buttons, the menu) from the page
    /// shown to `target`, a page of the window's history.
    [[nodiscard]] virtual bool history_step(const Url& current, const Url& target);
    /// Whether the document the window shows (the address of its top-level document as
    /// committed) may show desktop notifications; a frame inside it never may.
    [[nodiscard]] virtual bool may_notify(const Url& page);

    // What happens in the window.

    /// The window itself (its top-level document) is about to load a URL, asked for by `by`:
    /// true lets it go ahead. The policy may act on the URL (log it, hand it elsewhere).
    virtual bool navigation(const Url& url, Initiator by);
    /// A page started or finished loading in the window.
    virtual void page_load(PageLoad event, const Url& url);
    /// The window's own page could not be loaded (frames inside a page never come here): the
    /// address to show in its place, or absent for the engine's own error page.
    virtual std::optional<Url> load_failed(const Url& url, LoadFailure failure);
    /// The process that drew the window's page ended unasked (crash, out of memory): the
    /// address to load now (the page again, or one that explains), or absent for an empty view.
    virtual std::optional<Url> display_ended(const Url& url);
    /// A page asks for a new window: the window to build for it, or absent to refuse. The shell
    /// builds it around the web view the page's request waits for, so the page keeps its
    /// opener, the window's name and a form's post; its first page is that request (the
    /// answer's `url` and `built_in_page` are not used).
    virtual std::optional<WindowSpec> new_window(const Url& url, const WindowFeatures& features);
    /// A download starts: the folder and file name to save it as, or absent to cancel it.
    /// `proposed` is the file name or path the web view suggests; `cause` what let it begin.
    /// The window saves into a private folder of its own and moves the finished file to that
    /// name, or to the first free "name (n)" beside it, never replacing a file.
    virtual std::optional<std::filesystem::path> download_requested(const Url& url,
                                                                    const std::filesystem::path& proposed,
                                                                    DownloadCause cause);
    /// A download ended; the final path when it succeeded, else the path it was meant for (when known).
    /// One that `download_requested` refused never began and is not reported.
    virtual void download_finished(const Url& url, const std::optional<std::filesystem::path>& path, bool succeeded);
    /// What the desktop shows for a notification of the window's page (the address of the
    /// top-level document that shows it, its title and body).
    virtual NotificationText notification_text(const Url& page, std::string_view title, std::string_view body);
    /// The user clicked a notification that the window showed; the page's own click handler
    /// runs right after.
    virtual void notification_clicked();

    // What the window offers around its page.

    /// The user zooms the page (keys): the new zoom in percent, or absent to leave it.
    virtual std::optional<int> zoom(ZoomStep step, int current);
    /// The web view offers a context menu: the entries to show, in order; absent: as offered.
    virtual std::optional<std::vector<ContextMenuEntry>> context_menu(const std::vector<ContextMenuEntry>& offered);
    /// The window's title for the title of the page it shows (empty while it has none), or
    /// absent to keep the title it was built with.
    virtual std::optional<std::string> title(std::string_view page_title);
    /// The user asks to end the program (Ctrl+Q).
    virtual void quit();
};

/// The rules a window's navigation tracker asks, from its policy; the program's own pages
/// are those under the built-in scheme.
[[nodiscard]] NavigationRules navigation_rules_of(std::shared_ptr<WindowPolicy> policy, const BuiltInOrigin& built_in);

/// Applies what every verdict of the tracker says besides its step: asks the policy where the
/// verdict asks (Ask, HandOver) and takes the tracker's answer, and tells the policy of a page
/// load. The verdict that stands; discarding an unseen window (`discard_window`) is the shell's.
[[nodiscard]] Verdict settle(NavigationTracker& tracker, WindowPolicy& policy, Verdict verdict);

enum class TrayEntryKind { Item, Check, Separator };

/// One line of the tray menu; a separator has no id and no text.
struct TrayMenuEntry {
    TrayEntryKind kind = TrayEntryKind::Item;
    std::string id;
    std::string text;
    bool checked = false;
    /// A disabled entry is shown greyed and never reaches the menu handler, however it is chosen.
    bool enabled = true;
    /// Why the entry is as it is: a tooltip where the desktop's menu shows one, else its
    /// accessible description.
    std::string hint;
};

/// A click on the tray icon. Desktops report the left click as an activation and
/// open the menu on the right click themselves, so only these two reach the program.
enum class TrayClick { Left, Middle };

/// The notification-area icon. Its handlers run on the event-loop thread.
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    /// A menu entry was chosen: its id.
    std::function<void(std::string_view id)> on_menu;
    std::function<void(TrayClick click)> on_click;
};

/// The tray icon as built; the only thing that changes on it is a check mark.
class Tray {
public:
    virtual ~Tray() = default;
    virtual expected<void, ShellError> set_checked(std::string_view id, bool checked) = 0;
    /// Whether a notification area shows the icon now (a host or an XEmbed tray took it).
    [[nodiscard]] virtual bool is_shown() = 0;
};

/// The services of the window shell that the program logic uses.
class Shell {
public:
    virtual ~Shell() = default;
    /// The window with this label, or null.
    [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    /// Builds a window; its policy is in place before its first load.
    virtual expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec) = 0;
    /// The per-user configuration folder of the program (the settings file).
    [[nodiscard]] virtual std::optional<std::filesystem::path> config_dir() = 0;
    /// The per-user folder of the event log.
    [[nodiscard]] virtual std::optional<std::filesystem::path> log_dir() = 0;
    /// The user's download folder.
    [[nodiscard]] virtual std::optional<std::filesystem::path> download_dir() = 0;
    /// The address under which the shell serves a built-in page ("index.html").
    [[nodiscard]] virtual std::optional<Url> built_in_page_url(std::string_view page) = 0;
    /// Opens an address with the system's default application for its scheme.
    virtual bool open_default(std::string_view uri) = 0;
    /// Shows a file selected in the system file manager.
    virtual bool reveal_file(const std::filesystem::path& file) = 0;
    /// Runs a task on a worker thread; a task waiting on the network blocks no other.
    virtual void spawn(std::function<void()> task) = 0;
    /// Ends the event loop; the process exits with this code.
    virtual void exit(int code) = 0;
    /// Registers the program for the current user as the handler of its link schemes.
    virtual expected<void, FileError> register_link_schemes() = 0;
    /// A second start's activation token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), used by the next set_focus.
    virtual void set_activation_token(std::string token) { (void)token; }
    /// Builds the notification-area icon with its menu; it lives until the program ends.
    virtual expected<std::shared_ptr<Tray>, ShellError> create_tray(TraySpec spec) = 0;
    /// The start with the computer: the program is started with the configured arguments at sign-in.
    virtual expected<void, ShellError> enable_autostart() = 0;
    virtual expected<void, ShellError> disable_autostart() = 0;
    /// Whether the start entry exists and the desktop has not switched it off.
    [[nodiscard]] virtual expected<bool, ShellError> autostart_enabled() = 0;
    /// Calls `changed` on the event-loop thread whenever the system reports that its network
    /// changed (a link, an address or a route). A hint only: it may come without any change
    /// that matters, and it says nothing about whether a given host is reachable.
    virtual void watch_network(std::function<void()> changed) = 0;
    /// Calls `tick` on the event-loop thread every `interval` until the timer is stopped;
    /// answers the timer's id (never 0). Callable from any thread.
    virtual std::uint64_t start_timer(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    /// Stops a timer; an unknown or stopped id is ignored. Callable from any thread.
    virtual void stop_timer(std::uint64_t id) = 0;
    /// Shows a desktop notification of the program's own. Callable from any thread.
    virtual void notify(DesktopNotice notice) = 0;
    /// Asks a question in a dialog over the window with this label (or on its own when there
    /// is none); `answer` runs on the event-loop thread: true only for the confirm button.
    virtual void confirm(std::string_view label, ConfirmSpec spec, std::function<void(bool confirmed)> answer) = 0;
};

/// Answers a page's command: true with the result as JSON text, or false with the error text.
/// May be called from any thread, exactly once.
using BridgeReply = std::function<void(bool ok, std::string json_or_error)>;

enum class RunEvent { Ready, Exit };

/// A file the shell serves under the built-in page origin.
struct BuiltInFile {
    std::string_view path;  // "/index.html"
    std::string_view mime_type;
    std::string_view bytes;
};

/// One size of the program's icon, a square PNG.
struct IconImage {
    int size = 0;
    std::string_view png;
};


/// The command bridge as the built-in pages see it: a page dispatches `invoke_event` on its
/// document with JSON text {id, name, args} as detail and hears `reply_event` with {id, ok, value}.
struct BridgeNames {
    std::string handler;       // the script message handler behind the bridge ("solvane")
    std::string invoke_event;  // "solvane:invoke"
    std::string reply_event;   // "solvane:reply"
};

/// The texts the shell passes to pages or reports; the program supplies them in its language.
struct ShellTexts {
    // Answers of the command bridge.
    std::string command_refused;         // a page that may not call commands
    std::string command_invalid;         // a call without a name or arguments
    std::string command_unknown;         // followed by the name
    std::string command_failed;          // the call threw
    std::string command_unanswered;      // the program dropped the reply
    std::string arguments_invalid;       // the page's arguments cannot be sent as JSON
    std::string answer_invalid;          // the program's answer is not JSON
    std::string answer_unrepresentable;  // the answer cannot be handed to the page
    /// The body of the answer to a built-in file that does not exist.
    std::string not_found;
    // Reasons of a failed start (see ShellConfig::start_failed) and other failures.
    std::string no_display;
    std::string unknown_error;
    /// Written to the error stream when no thread is left for a task.
    std::string no_worker_thread;
    FindBarTexts find_bar;
    /// The label of a desktop notification's default action (a click on it).
    std::string notification_action;
    /// The button that closes a note over the page.
    std::string note_close;
};

/// The window placement memory: one record per window label, read from its file
/// before any window exists, applied when a window is built, tracked while it
/// lives and written back at every orderly end of the event loop.
struct PlacementSettings {
    /// The folder of the file; created when the memory is written.
    std::filesystem::path folder;
    std::string file_name;
    /// What is remembered and applied.
    StateFlags flags;
    /// Labels that get no record.
    std::vector<std::string> left_out;
    /// Labels whose record is kept but not applied when the window is built.
    std::vector<std::string> not_applied;
};

/// The fixed configuration the program hands the shell when it starts.
struct ShellConfig {
    std::string display_name;  // "Solvane"
    std::string version;       // "0.1.0"
    std::string identifier;    // "com.solvane.desktop": names the per-user folders
    std::string description;   // one line, for the desktop entry
    /// The security policy header of the built-in pages.
    std::string page_security_policy;
    std::vector<BuiltInFile> built_in_files;
    /// Link schemes the program handles ("solvane").
    std::vector<std::string> link_schemes;
    /// The program's icon: its name in the icon theme (the identifier) and its images,
    /// the default icon of every window and the tray's image.
    std::string icon_name;
    std::vector<IconImage> icon_images;
    /// The arguments of a start with the computer (set by the program entry).
    std::vector<std::string> autostart_arguments;
    BuiltInOrigin built_in_origin;
    BridgeNames bridge;
    ShellTexts texts;
    /// Reports a start that failed, with its reason, and answers the exit code.
    std::function<int(std::string_view reason)> start_failed;
    /// The languages pages are asked for, most wanted first (the Accept-Language header,
    /// navigator.languages), whatever the machine's locale; empty: the locale's.
    std::vector<std::string> page_languages;
    /// The languages the text fields of pages are spell-checked in ("de_DE"); empty: none.
    std::vector<std::string> spell_checking_languages;
    /// The placement memory; absent: windows are placed as built and nothing is remembered.
    std::optional<PlacementSettings> placement;
    /// Host names the first page will likely come from: resolved while the engine starts.
    std::vector<std::string> early_hosts;
    /// The folder of the page processes' extension, which stops a window's own request
    /// before it leaves where the window cannot tell it from a frame's (an absolute path,
    /// found from the program's own place); empty or missing: without it, as before.
    std::string web_process_extensions;
};

/// What the program gives the shell's event loop.
struct ShellProgram {
    /// Runs once on the event-loop thread when the loop has started; an error stops the program.
    std::function<expected<void, std::string>(Shell& shell)> startup;
    /// Ready (after startup) and Exit (the loop is ending); other events are not passed on.
    std::function<void(RunEvent event)> run_event;
    /// A command from a built-in page of a window with the command bridge: false when the name is unknown.
    std::function<bool(std::string_view name, std::string_view args_json, BridgeReply reply)> command;
    /// A descriptor the loop watches (the single-instance socket), and what runs on the
    /// event-loop thread when it is readable.
    int wake_fd = -1;
    std::function<void(Shell& shell)> on_wake;
    /// The origins whose pages may show desktop notifications, asked whenever the web engine
    /// starts a page process (pages already running are granted by the windows' may_notify).
    std::function<std::vector<std::string>()> notifying_origins;
};

}  // namespace solvane
