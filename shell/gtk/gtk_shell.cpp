// The Shell and Window interfaces on GTK 3 and WebKitGTK, and the event loop that runs them.
#include "shell/gtk/gtk_shell.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>
#include <type_traits>

#include "shell/gtk/bridge.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/images.h"
#include "shell/second_start.h"
#include "shell/gtk/network_timers.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/x11_display.h"
#include "shell/autostart.h"
#include "shell/linux/link_scheme.h"

namespace solvane::gtk {
namespace {

// The program's handle to a window: it names the window by id and reaches it
// on the loop thread, so a handle may outlive its window and be used anywhere.
class WindowHandle final : public Window {
public:
    // The label is copied into the handle, so label() and the error for a closed window need
    // neither the loop thread nor a living record.
    WindowHandle(std::shared_ptr<ShellState> shell, std::uint64_t id, std::string label)
        : shell_(std::move(shell)), id_(id), label_(std::move(label))
    {
    }

    [[nodiscard]] std::string label() const override { return label_; }
    expected<void, ShellError> navigate(const Url& url) override
    {
        return with_window([&](WindowRecord& window) {
            window.prepare_notifications(url.href());
            window.load(url);
        });
    }
    // Success means only that the script was handed to the view. No callback is passed, so neither
    // its result nor an error it throws comes back. The length goes along explicitly because a
    // string_view need not end in a null character.
    expected<void, ShellError> run_script(std::string_view script) override
    {
        return with_window([&](WindowRecord& window) {
            webkit_web_view_evaluate_javascript(window.view(), script.data(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }
    expected<void, ShellError> show() override
    {
        return with_window([](WindowRecord& window) { window.show(); });
    }
    expected<void, ShellError> hide() override
    {
        return with_window([](WindowRecord& window) { window.hide(); });
    }
    expected<void, ShellError> set_focus() override
    {
        return with_window([](WindowRecord& window) { window.set_focus(); });
    }
    expected<void, ShellError> unminimize() override
    {
        return with_window([](WindowRecord& window) { window.unminimize(); });
    }
    [[nodiscard]] expected<bool, ShellError> is_visible() override
    {
        return with_window([](WindowRecord& window) { return window.is_visible(); });
    }
    [[nodiscard]] expected<PhysicalPosition, ShellError> outer_position() override
    {
        // A Wayland compositor places windows itself and tells no client where: GTK's answer
        // there is its own guess (a centred window larger than the output comes out negative).
        auto position = with_window([](WindowRecord& window) -> std::optional<PhysicalPosition> {
            if (!is_x11_display()) return std::nullopt;
            return window.outer_position();
        });
        // Two layers are unwrapped here: the outer error says the window is closed or the loop
        // could not run the job, while an empty optional inside says the display is not X11.
        if (!position) return unexpected(position.error());
        if (!*position) return unexpected(ShellError("the windowing system tells no window positions"));
        return **position;
    }
    [[nodiscard]] expected<PhysicalSize, ShellError> inner_size() override
    {
        return with_window([](WindowRecord& window) { return window.inner_size(); });
    }
    // Nothing is returned, so a handler set through the handle of a closed window is dropped
    // without a report.
    void on_close_requested(std::function<bool()> handler) override
    {
        (void)with_window([&](WindowRecord& window) { window.set_close_handler(std::move(handler)); });
    }
    expected<void, ShellError> minimize() override
    {
        return with_window([](WindowRecord& window) { window.minimize(); });
    }
    expected<void, ShellError> show_note(NoteSpec note) override
    {
        // The note is captured by reference and moved out on the loop thread. That works because
        // with_window waits for the operation, which keeps this frame alive.
        return with_window([&](WindowRecord& window) { window.show_note(std::move(note)); });
    }
    expected<void, ShellError> close_note() override
    {
        return with_window([](WindowRecord& window) { window.close_note(); });
    }

private:
    // Runs the operation on the loop thread and wraps its result. An operation returning bool
    // yields expected<bool>, one returning nothing yields expected<void>, and the one in
    // outer_position yields an expected holding an optional.
    template <class F>
    auto with_window(F&& operation) -> expected<std::invoke_result_t<F, WindowRecord&>, ShellError>
    {
        using Value = std::invoke_result_t<F, WindowRecord&>;
        using Result = expected<Value, ShellError>;
        // On the loop thread this runs at once; from another thread it blocks until done. The
        // caller gets an error when the window is closed, when the loop is not running, or when
        // the operation throws.
        return shell_->loop->call([&]() -> Result {
            // Looked up again on each call instead of keeping a pointer, since the window may have
            // closed since the last one. Ids are counted up and not reused, so an old handle
            // cannot reach a newer window that took the same label.
            WindowRecord* window = shell_->find(id_);
            if (!window) return unexpected(ShellError("the window " + label_ + " is closed"));
            // A void result cannot be passed on as a value, so this case runs the operation and
            // returns an empty success.
            if constexpr (std::is_void_v<Value>) {
                operation(*window);
                return {};
            } else {
                return operation(*window);
            }
        });
    }

    // Shared ownership keeps the state, and with it the loop's gate, alive for as long as the
    // program holds the handle.
    std::shared_ptr<ShellState> shell_;
    std::uint64_t id_;
    std::string label_;
};

// Opens the address with the desktop's default application and tells whether the launch worked. It
// reads GDK's display and the current event, so its callers bring it to the loop thread.
bool launch_default(const char* uri)
{
    GdkDisplay* display = gdk_display_get_default();
    GRef<GdkAppLaunchContext> context;
    if (display) {
        // From the display, so that the application started may take the foreground.
        context = GRef<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
        // The time of the event being handled lets the window manager tie the new window to the
        // user's action. Outside an event it is GDK_CURRENT_TIME.
        gdk_app_launch_context_set_timestamp(context.get(), gtk_get_current_event_time());
    }
    GError* raw_error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(
        uri, context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, &raw_error);
    // Takes ownership of the error so that it is freed; callers learn only success or failure.
    GErrorPtr error(raw_error);
    return launched;
}

// Showing a file in the file manager: FileManager1.ShowItems on the session bus,
// or else the containing folder with its default application.
struct Reveal {
    // One heap-allocated Reveal travels through the asynchronous steps: on_session_bus, then
    // on_items_shown, and reveal_folder as the fallback. Whichever function holds it either passes
    // it on or deletes it, exactly once.
    std::string file_uri;
    std::string folder_uri;
};

// Last step of the fallback: it takes over the Reveal and frees it whether or not the folder could
// be opened.
void reveal_folder(Reveal* reveal)
{
    (void)launch_default(reveal->folder_uri.c_str());
    delete reveal;
}

// Ends the D-Bus attempt. A reply means the file manager took the request; no reply, for example
// because no service answers to that name, leads to opening the folder.
void on_items_shown(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* reveal = static_cast<Reveal*>(data);
    try {
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        GErrorPtr error(raw_error);
        if (reply) {
            // The reply carries nothing that is used here, but the finish call hands over a
            // reference that has to be dropped.
            g_variant_unref(reply);
            delete reveal;
            return;
        }
        reveal_folder(reveal);
    } catch (...) {
        // Reached only while the Reveal is still held here. The exception must not travel on into
        // GLib's C code.
        delete reveal;
    }
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data)
{
    auto* reveal = static_cast<Reveal*>(data);
    try {
        GError* raw_error = nullptr;
        // The finish call returns a reference the caller owns, hence adopt and not share. GDBus
        // holds the connection itself while the call below is pending, so this one may go when the
        // function returns.
        auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, &raw_error));
        GErrorPtr error(raw_error);
        if (!bus) {
            reveal_folder(reveal);
            return;
        }
        // The null entry ends the list: the "^as" in the format below turns a null-terminated C
        // array into a D-Bus string array.
        const char* uris[] = {reveal->file_uri.c_str(), nullptr};
        // From here the Reveal belongs to on_items_shown. The -1 asks for the default timeout,
        // after which the callback gets an error and falls back to the folder.
        g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_items_shown, reveal);
    } catch (...) {
        delete reveal;
    }
}

// Joins the base folder, the identifier and an optional subfolder without creating anything. With
// "/home/u/.local/share", "app" and "logs" the result is "/home/u/.local/share/app/logs".
std::optional<std::filesystem::path> per_user_folder(const char* base, const std::string& identifier,
                                                     const char* below = nullptr)
{
    // The identifier has to be exactly one path component. An empty one or "." would give the
    // shared base folder itself, and ".." or a slash would lead to some other place.
    if (!base || identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos)
        return std::nullopt;
    std::filesystem::path path = std::filesystem::path(base) / identifier;
    if (below) path /= below;
    return path;
}

// A question over a window, answered once: the dialog is modal to the window but spins no
// loop of its own, so the program's loop (the tray, second starts) goes on meanwhile.
struct Question {
    // Allocated in ask and handed to the dialog's response signal, whose handler frees it.
    std::function<void(bool)> answer;
};

void on_question_answered(GtkDialog* dialog, gint response, gpointer data)
{
    // Owned from the first line, so the question is freed even when the answer throws.
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    // The dialog goes before the answer is delivered, so a program that opens a window or another
    // question from its answer no longer has this modal one in front.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        // Only the confirm button gives true. Cancel, Escape and closing the dialog arrive as
        // other response codes and count as a no.
        if (question->answer) question->answer(response == GTK_RESPONSE_ACCEPT);
    } catch (...) {
    }
}

void ask(ShellState& shell, const std::string& label, ConfirmSpec spec, std::function<void(bool)> answer)
{
    WindowRecord* window = shell.find(label);
    // A dialog is attached only to a window the user can see. For an unknown label or a hidden
    // window it has no parent and is centred on the screen further down.
    GtkWindow* parent = window && gtk_widget_get_visible(GTK_WIDGET(window->window())) ? window->window() : nullptr;
    // The texts pass through a "%s" format, so a percent sign in them, as in "50% done", is shown
    // and not read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm.c_str(), GTK_RESPONSE_ACCEPT);
    // The harmless answer is the default: Enter, Escape and closing the dialog all keep everything.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The default response alone is not enough: Enter presses the button that has the focus, so
    // the focus is put on cancel as well.
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
        gtk_widget_grab_focus(cancel);
    if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_answered), new Question{std::move(answer)});
    gtk_window_present_with_time(GTK_WINDOW(dialog), gtk_get_current_event_time());
}

// The Shell interface as the program sees it. Methods that touch GTK objects or the window list
// cross to the loop thread through call, run or post, while those that only work out paths or read
// the configuration run on the caller's thread.
class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellState& shell) : shell_(shell) {}

    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override
    {
        auto found = shell_.loop->call([&]() -> expected<std::shared_ptr<Window>, ShellError> {
            const WindowRecord* window = shell_.find(label);
            return window ? shell_.handle(*window) : nullptr;
        });
        // Null stands both for an unknown label and for a loop that is not running; the caller
        // cannot tell them apart.
        return found ? *found : nullptr;
    }
    expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec) override
    {
        return shell_.loop->call([&] { return shell_.create_window(std::move(spec)); });
    }
    [[nodiscard]] std::optional<std::filesystem::path> config_dir() override
    {
        return per_user_folder(g_get_user_config_dir(), shell_.config.identifier);
    }
    [[nodiscard]] std::optional<std::filesystem::path> log_dir() override
    {
        return per_user_folder(g_get_user_data_dir(), shell_.config.identifier, "logs");
    }
    [[nodiscard]] std::optional<std::filesystem::path> download_dir() override
    {
        // The folder user-dirs.dirs names; without one, ~/Downloads as the desktops create it.
        std::error_code error;
        // The configured folder counts only if it exists. The error_code form of the check makes
        // an unreadable path a plain false instead of an exception.
        if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
            folder && std::filesystem::is_directory(folder, error)) {
            return std::filesystem::path(folder);
        }
        const char* home = g_get_home_dir();
        // Without an absolute home folder the fallback would land relative to the working
        // directory, so there is no answer at all.
        if (!home || home[0] != '/') return std::nullopt;
        const auto fallback = std::filesystem::path(home) / "Downloads";
        // The outcome of the creation is not looked at. The check after it decides, and it also
        // covers a folder that was there already and a plain file of that name.
        std::filesystem::create_directories(fallback, error);
        if (!std::filesystem::is_directory(fallback, error)) return std::nullopt;
        return fallback;
    }
    expected<void, FileError> register_link_schemes() override
    {
        std::error_code error;
        // The kernel's link gives the absolute path of the running program, whatever argv[0] or
        // the working directory says.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return unexpected(FileError{FileStep::FindProgram, "/proc/self/exe", error.message()});
        // A program that a packaged desktop entry covers registers its schemes through that entry;
        // otherwise the call below also gets the program path, name and description.
        if (packaged_desktop_entry(program, shell_.config.identifier)) {
            return register_packaged_link_schemes(g_get_user_data_dir(), g_get_user_config_dir(),
                                                  shell_.config.identifier, shell_.config.link_schemes);
        }
        // The namespace is spelled out because the method of the same name hides the free function
        // here.
        return solvane::register_link_schemes(g_get_user_data_dir(), g_get_user_config_dir(), program,
                                              shell_.config.identifier, shell_.config.display_name,
                                              shell_.config.description, shell_.config.link_schemes);
    }
    bool open_default(std::string_view uri) override
    {
        // Copied because the C call needs a null-terminated string, which a string_view does not
        // promise.
        const std::string text(uri);
        // A null character inside would cut the address short: "a\0b" would be opened as "a".
        if (text.empty() || text.find('\0') != std::string::npos) return false;
        auto launched = shell_.loop->call([&]() -> expected<bool, ShellError> { return launch_default(text.c_str()); });
        return launched && *launched;
    }
    // True means that the request was queued, not that a file manager appeared. The conversions to
    // URIs are done on the caller's thread, so a path that cannot be converted is still reported
    // as false.
    bool reveal_file(const std::filesystem::path& file) override
    {
        if (!file.is_absolute()) return false;
        GText file_uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
        GText folder_uri(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
        if (!file_uri || !folder_uri) return false;
        // The lambda carries its own copy of both strings, and the heap object is made only when
        // the job runs. A job that is dropped unrun therefore leaves nothing behind.
        return shell_.loop->post([reveal = Reveal{file_uri.get(), folder_uri.get()}] {
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new Reveal(reveal));
        });
    }
    void spawn(std::function<void()> task) override
    {
        try {
            // Each task gets a detached thread of its own that nobody joins. Exceptions are caught
            // inside it because one that left the thread function would end the process.
            std::thread([task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // The system gave no thread: the task does not run, and this message is the only sign
            // of it.
            std::fprintf(stderr, "%s\n", shell_.config.texts.no_worker_thread.c_str());
        }
    }
    // Only asks for the end. The code is stored first, since run_gtk_shell returns it once the
    // loop has stopped; the callback that called this still runs to its own end.
    void exit(int code) override
    {
        shell_.exit_code = code;
        shell_.exit_requested = true;
        if (shell_.main_loop) g_main_loop_quit(shell_.main_loop);
    }
    void set_activation_token(std::string token) override { shell_.set_activation_token(std::move(token)); }
    // Leading slashes are dropped, so "/a.html" and "a.html" name the same page. An address that
    // does not parse gives nothing.
    [[nodiscard]] std::optional<Url> built_in_page_url(std::string_view page) override
    {
        while (!page.empty() && page.front() == '/') page.remove_prefix(1);
        auto url = parse_url(built_in_address(shell_.config.built_in_origin, page));
        if (!url) return std::nullopt;
        return *std::move(url);
    }
    expected<std::shared_ptr<Tray>, ShellError> create_tray(TraySpec spec) override
    {
        return shell_.loop->call([&]() -> expected<std::shared_ptr<Tray>, ShellError> {
            // One icon per run. Testing and setting it both happen on the loop thread, so two
            // callers at once cannot both pass this check.
            if (shell_.tray) return unexpected(ShellError("the program has its tray icon already"));
            auto built = build_tray(shell_, std::move(spec));
            if (!built) return unexpected(built.error());
            // The run owns the tray and the caller gets only a handle, so tear_down can remove the
            // icon while the program still holds its Tray.
            shell_.tray = *std::move(built);
            return tray_handle(shell_.shared_from_this());
        });
    }
    expected<void, ShellError> enable_autostart() override
    {
        auto entry = autostart_entry();
        if (!entry) return unexpected(entry.error());
        return platform::enable_autostart(*entry);
    }
    expected<void, ShellError> disable_autostart() override
    {
        auto entry = autostart_entry();
        if (!entry) return unexpected(entry.error());
        return platform::disable_autostart(*entry);
    }
    [[nodiscard]] expected<bool, ShellError> autostart_enabled() override
    {
        auto entry = autostart_entry();
        if (!entry) return unexpected(entry.error());
        return platform::autostart_enabled(*entry);
    }

    void watch_network(std::function<void()> changed) override
    {
        (void)shell_.loop->run([&] { network_.watch(std::move(changed)); });
    }
    std::uint64_t start_timer(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        return timers_.start(interval, std::move(tick));
    }
    void stop_timer(std::uint64_t id) override { timers_.stop(id); }
    // Queued without waiting, so it may be called from any thread. Once the loop has ended the
    // notice is dropped.
    void notify(DesktopNotice notice) override
    {
        (void)shell_.loop->post([this, notice = std::move(notice)]() mutable {
            // Tested when the job runs, not when it is queued: tear_down resets this pointer.
            if (shell_.notifications) shell_.notifications->notice(std::move(notice));
        });
    }
    // Returns before the dialog appears, and the answer comes later on the loop thread. The label
    // is copied because the caller's text may be gone by the time the job runs.
    void confirm(std::string_view label, ConfirmSpec spec, std::function<void(bool)> answer) override
    {
        (void)shell_.loop->post([this, label = std::string(label), spec = std::move(spec),
                                 answer = std::move(answer)]() mutable {
            ask(shell_, label, std::move(spec), std::move(answer));
        });
    }

private:
    // Built anew on each call and used for enabling, disabling and asking alike, so all three work
    // from the same identifier and configuration folder.
    [[nodiscard]] expected<platform::AutostartEntry, ShellError> autostart_entry() const
    {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return unexpected(ShellError("/proc/self/exe: " + error.message()));
        const char* config_home = g_get_user_config_dir();
        if (!config_home || shell_.config.identifier.empty()) return unexpected(ShellError("no configuration folder or no identifier"));
        return platform::AutostartEntry{.name = shell_.config.display_name,
                                        .program = program,
                                        .arguments = shell_.config.autostart_arguments,
                                        .identifier = shell_.config.identifier,
                                        .comment = shell_.config.description,
                                        .icon_name = shell_.config.icon_name,
                                        .config_home = config_home};
    }

    // A plain reference, because ShellState owns this object as its facade; a shared_ptr back to
    // it would be a cycle that never frees either.
    ShellState& shell_;
    TimerSet timers_;
    NetworkWatch network_;
};

// The program reports a failed start and names the exit code; without its reporter, plain 1.
int start_failed(const ShellConfig& config, std::string_view reason)
{
    if (config.start_failed) return config.start_failed(reason);
    // The precision bounds the output to the view's length, since the text need not be
    // null-terminated.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

// Every window gets the program's icon, in all its sizes.
void set_default_window_icon(const ShellConfig& config)
{
    GList* icons = nullptr;
    for (const auto& image : config.icon_images) {
        // An image that does not decode is skipped. The list takes a reference of its own because
        // the decoded pixbuf drops its one at the end of this statement.
        if (auto pixbuf = decode_png(image.png)) icons = g_list_append(icons, g_object_ref(pixbuf.get()));
    }
    // With no usable image GTK's default stays. GTK takes its own references to the icons, so the
    // list can be freed right after.
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// The watched descriptor is readable: the program takes what arrived.
gboolean on_wake_fd(gint, GIOCondition, gpointer data)
{
    auto& shell = *static_cast<ShellState*>(data);
    try {
        // The hook has to read what arrived: the descriptor is watched by its level, so unread
        // data would wake the loop again at once, without end.
        shell.program.on_wake(*shell.facade);
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

// The session ends or the user interrupts: an orderly end with status 0, as from the tray.
gboolean on_end_signal(gpointer data)
{
    // GLib calls this from the main loop and not from inside the signal handler, so ordinary code
    // that allocates or locks is allowed here.
    auto& shell = *static_cast<ShellState*>(data);
    try {
        shell.facade->exit(0);
    } catch (...) {
    }
    // Keeping the source keeps GLib's handler installed. With it removed, a second signal would
    // get its default effect and could end the process in the middle of the final save.
    return G_SOURCE_CONTINUE;
}

// The run whose loop is running, for the end of the display connection.
ShellState* current_run = nullptr;

// The X server has gone, as at the end of the desktop session (GTK would end the
// process at once with status 1). This is the session's end, not a fault of ours:
// save the placement from the windows' last observed states, let the program hear
// Exit, and end with the run's exit status.
void on_display_lost()
{
    // Stays 0 when no run is current, that is before the loop is set up or after finish has
    // completed.
    int status = 0;
    if (ShellState* shell = current_run) {
        try {
            // The false tells the save that the display can no longer be asked. If finish has
            // already done its work, its own flags keep it from being repeated.
            shell->finish(false);
        } catch (...) {
        }
        status = shell->exit_code;
    }
    // Leaves without running exit handlers or static destructors, which could still try to use the
    // lost connection.
    _exit(status);
}

// The startup hook and Ready, once the loop runs.
gboolean start_program(gpointer data)
{
    auto& shell = *static_cast<ShellState*>(data);
    try {
        // Starts out as a success, so a program without a startup hook simply goes on to Ready.
        expected<void, std::string> started;
        try {
            if (shell.program.startup) started = shell.program.startup(*shell.facade);
        } catch (const std::exception& error) {
            // An exception from the hook is turned into the same kind of failure as a returned
            // error, so both take the one path below.
            started = unexpected(std::string(error.what()));
        } catch (...) {
            started = unexpected(shell.config.texts.unknown_error);
        }
        if (!started) {
            // Makes finish leave out the Exit event, as this program never heard Ready. The loop
            // then stops, and run_gtk_shell cleans up and returns the code set here.
            shell.startup_failed = true;
            shell.exit_code = start_failed(shell.config, started.error());
            g_main_loop_quit(shell.main_loop);
            return G_SOURCE_REMOVE;
        }
        // Watched only after a successful startup, so on_wake never runs ahead of the hook that
        // prepares the program.
        if (shell.program.wake_fd >= 0 && shell.program.on_wake) {
            g_unix_fd_add(shell.program.wake_fd, G_IO_IN, on_wake_fd, &shell);
        }
        if (shell.program.run_event) shell.program.run_event(RunEvent::Ready);
        // An exit asked for during startup or Ready ends the loop here at the latest. Ready is
        // still delivered first, because exit does not cut the startup short.
        if (shell.exit_requested) g_main_loop_quit(shell.main_loop);
    } catch (...) {
    }
    // Runs once: the idle source is removed.
    return G_SOURCE_REMOVE;
}

// A page process starts: the origins that may notify are granted in it from the start, so
// that their pages find the permission granted before any script of theirs runs. Pages in
// a process that runs already are granted by their window (see WindowRecord::page_committed).
void initialize_notification_permissions(WebKitWebContext* context, gpointer data)
{
    auto& shell = *static_cast<ShellState*>(data);
    GList* allowed = nullptr;
    try {
        const auto origins = shell.program.notifying_origins ? shell.program.notifying_origins()
                                                             : std::vector<std::string>{};
        for (const auto& origin : origins)
            allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    } catch (...) {
    }
    // Called even if the hook threw, with whatever was collected until then. No origin is listed
    // as refused.
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

// The facade is made while this object is still under construction, which works because GtkShell
// only stores the reference. The state has to be created by make_shared, as handles are built
// through shared_from_this.
ShellState::ShellState(ShellConfig config_in, ShellProgram program_in)
    : config(std::move(config_in)), program(std::move(program_in)), facade(std::make_unique<GtkShell>(*this))
{
    notifications = std::make_unique<DesktopNotifications>(*this);
}

ShellState::~ShellState() = default;

// The pointer is good until close_window or tear_down removes the record, so callers on the loop
// thread use it at once and do not keep it.
WindowRecord* ShellState::find(std::uint64_t id) const
{
    for (const auto& window : windows)
        if (window->id() == id) return window.get();
    return nullptr;
}

// At most one window can match, because create_window and adopt_view both refuse a label that is
// in use.
WindowRecord* ShellState::find(std::string_view label) const
{
    for (const auto& window : windows)
        if (window->label() == label) return window.get();
    return nullptr;
}

// Lets a signal that carries only the view, such as a started download, find its window. A view
// that no record has taken over gives null.
WindowRecord* ShellState::find(WebKitWebView* view) const
{
    for (const auto& window : windows)
        if (window->view() == view) return window.get();
    return nullptr;
}

std::shared_ptr<Window> ShellState::handle(const WindowRecord& record)
{
    return std::make_shared<WindowHandle>(shared_from_this(), record.id(), record.label());
}

// Checks the request, builds the window completely and only then adds it to the list, so an error
// or exception on the way leaves no half-made window to be found. Runs on the loop thread.
expected<std::shared_ptr<Window>, ShellError> ShellState::create_window(WindowSpec spec)
{
    if (spec.label.empty()) return unexpected(ShellError("a window needs a label"));
    // Labels are unique among open windows only; once a window is closed its label can be used
    // again.
    if (find(spec.label)) return unexpected(ShellError("a window labelled " + spec.label + " exists"));
    std::string first_page;
    // The built-in page wins when both a page and an address are given.
    if (spec.built_in_page) {
        first_page = built_in_address(config.built_in_origin, *spec.built_in_page);
    } else if (spec.url) {
        first_page = spec.url->href();
    } else {
        return unexpected(ShellError("a window needs a page to show"));
    }
    // Only a window that asks for it gets the content manager that carries the command bridge; the
    // others get an empty one of their own.
    auto content = spec.command_bridge ? make_bridge_content_manager(config)
                                        : GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The context and the content manager can be set only while the view is being constructed,
    // hence g_object_new with properties. A new widget starts with a floating reference, which
    // sink turns into one that is owned here.
    auto view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                                       "settings", settings.get(), "user-content-manager",
                                                                       content.get(), nullptr)));
    const std::uint64_t id = next_id_++;
    auto record = std::make_unique<WindowRecord>(*this, id, spec);
    record->build(std::move(view), spec);
    // Taken before the move. The record stays at its heap address while the vector moves its
    // pointers about, so the reference remains good.
    WindowRecord& window = *record;
    windows.push_back(std::move(record));
    if (placement) placement->attach(window);  // before the first page, which shows it
    window.prepare_notifications(first_page);
    window.load(first_page);  // the policy is in place: it passes it
    windows_changed();
    return handle(window);
}

// Makes a window around a view that already exists because a page asked for one. When it refuses
// (no view, no label, or a label in use) it returns null and leaves the request untouched.
WindowRecord* ShellState::adopt_view(WindowSpec spec, PendingView& request)
{
    if (!request.view || spec.label.empty() || find(spec.label)) return nullptr;
    spec.url = request.url;  // the window shows what the page asked for, nothing else
    spec.built_in_page.reset();
    // The handlers connected for the waiting request carry its address as their data. They have to
    // go before the record takes the view, or they would still answer for a request that is over.
    g_signal_handlers_disconnect_by_data(request.view.get(), &request);
    const std::uint64_t id = next_id_++;
    auto record = std::make_unique<WindowRecord>(*this, id, spec);
    record->build(std::move(request.view), spec);
    WindowRecord& window = *record;
    // The held navigation of the view comes back as the program's own load of that address
    // (a page's script alone still loads no page of the program's).
    window.adopt_load(request.url);
    windows.push_back(std::move(record));
    if (placement) placement->attach(window);  // before the first page, which shows it
    windows_changed();
    return &window;
}

void ShellState::close_window(std::uint64_t id)
{
    auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& window) { return window->id() == id; });
    // Closing an unknown or already closed window does nothing.
    if (found == windows.end()) return;
    // The record is moved out first and destroyed only when this function returns. By then the
    // list no longer holds it, so a lookup made while it goes cannot find a dying window, and
    // placement can still detach from a living one.
    std::unique_ptr<WindowRecord> closing = std::move(*found);
    windows.erase(found);
    if (placement) placement->detach(*closing);
    windows_changed();
}

// Saves the placement and sends Exit, each at most once to completion. It has to come before
// tear_down, which drops the placement and the windows it describes.
void ShellState::finish(bool display_alive)
{
    // A display lost during the save below ends the process from inside an X call;
    // the handler then saves again from the last observed states.
    if (!placement_saved_ && placement) {
        try {
            placement->save(display_alive);
        } catch (...) {
        }
    }
    // Set after the attempt and not before, so that a display lost during the save can enter this
    // function again and save once more. A failed save counts as done.
    placement_saved_ = true;
    if (!exit_heard_ && !startup_failed && program.run_event) {
        // Set before the call, unlike the flag above: if the display is lost while the program
        // handles Exit, the second pass does not send it again.
        exit_heard_ = true;
        try {
            program.run_event(RunEvent::Exit);
        } catch (...) {
        }
    }
}

// Drops everything that touches the display in a fixed order. It cannot be left to the destructor,
// because run_gtk_shell keeps this object for the rest of the process.
void ShellState::tear_down()
{
    placement.reset();  // its trackers watch the windows
    hidden_memory.reset();
    tray.reset();
    notifications.reset();
    // The context's signals carry this object as their data. Others may hold references to the
    // context, so it could otherwise still call in here afterwards.
    if (context) g_signal_handlers_disconnect_by_data(context.get(), this);
    // The windows go before the settings and the context their views were made with.
    windows.clear();
    pending_views.clear();
    settings = nullptr;
    context = nullptr;
}

std::optional<std::string> ShellState::take_activation_token()
{
    std::lock_guard lock(token_mutex_);
    // A token serves once: taking it leaves none, so a later activation does not reuse it.
    return std::exchange(activation_token_, std::nullopt);
}

void ShellState::set_activation_token(std::string token)
{
    // Tokens may be set and taken on different threads, so both go through this mutex.
    std::lock_guard lock(token_mutex_);
    // A token from another process (a second start, a bus peer): one that no window system
    // issues is dropped, and with it any older one.
    if (!is_activation_token(token))
        activation_token_.reset();
    else
        activation_token_ = std::move(token);
}

}  // namespace solvane::gtk

namespace solvane {

std::filesystem::path user_config_home() { return g_get_user_config_dir(); }

// Runs the program from start to end on the calling thread and returns its exit code. Settings and
// context come first, then the signal sources and the gate, then the loop, and after it finish and
// tear_down. Failures before the loop return early through start_failed, without an Exit event.
int run_gtk_shell(const ShellConfig& config, ShellProgram program, int argc, char** argv)
{
    using namespace gtk;
    try {
        // The desktop matches windows to the program's desktop entry by this name.
        if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
        if (!config.display_name.empty()) g_set_application_name(config.display_name.c_str());
        // The checking form reports a missing display instead of ending the process, so the
        // program can tell the user in its own words.
        if (!gtk_init_check(&argc, &argv)) {
            return start_failed(config, config.texts.no_display);
        }
        set_default_window_icon(config);
        // Kept for the whole process: worker threads that outlive the loop may still
        // hold the Shell; they then find a closed gate instead of freed memory.
        static std::vector<std::shared_ptr<ShellState>>* runs = new std::vector<std::shared_ptr<ShellState>>;
        auto shell = std::make_shared<ShellState>(config, std::move(program));
        runs->push_back(shell);

        // Made from the run's own copy of the configuration, which lives on with the run.
        auto engine = make_web_engine(shell->config);
        if (!engine) {
            return start_failed(config, engine.error());
        }
        // Loaded before any window exists.
        if (shell->config.placement) shell->placement = std::make_unique<PlacementService>(*shell->config.placement);
        shell->context = std::move(engine->context);
        shell->settings = std::move(engine->settings);
        shell->hidden_memory = std::make_unique<HiddenMemory>(*shell);
        if (engine->stops_requests) shell->request_stops = std::make_unique<RequestStops>(shell->context.get());
        g_signal_connect(shell->context.get(), "initialize-notification-permissions",
                         G_CALLBACK(initialize_notification_permissions), shell.get());
        // Connected before the loop runs and so before the startup hook can open a window, so no
        // download is missed.
        watch_downloads(*shell);

        // Set before the handler is installed, so a connection lost from here on finds the run to
        // finish.
        current_run = shell.get();
        on_x11_connection_lost(on_display_lost);
        // Has to come before the startup hook: calls it makes back into the shell then run at
        // once. Otherwise they would queue a job for this same thread and wait for it forever.
        shell->loop->bind_to_this_thread();
        shell->main_loop = g_main_loop_new(nullptr, FALSE);
        // Runs ahead of work queued through the event loop, which has the lower default priority,
        // so the startup hook comes before jobs that were posted early.
        g_idle_add_full(G_PRIORITY_HIGH, start_program, shell.get(), nullptr);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, shell.get());
        // Opened just before the loop turns; a job queued in between waits in the main context and
        // is run by it.
        shell->loop->start();
        g_main_loop_run(shell->main_loop);
        shell->loop->end();  // callers waiting on other threads are released now

        shell->finish(true);
        // From here a lost display no longer reaches into state that is being taken apart.
        current_run = nullptr;
        shell->tear_down();
        return shell->exit_code;
    } catch (const std::exception& error) {
        return start_failed(config, error.what());
    } catch (...) {
        return start_failed(config, config.texts.unknown_error);
    }
}

}  // namespace solvane
