#include "app/window.h"

#include <system_error>

#include "app/browsing.h"
#include "app/config.h"
#include "app/event_log.h"
#include "app/notices.h"
#include "app/notifications.h"
#include "app/recovery.h"
#include "app/signin.h"
#include "core/files.h"
#include "core/navigation.h"
#include "core/notifications.h"
#include "shell/files.h"

namespace solvane {

namespace {

template <class T, class Render>
std::string render_optional(const expected<T, ShellError>& value, Render render)
{
    if (!value) return "None";
    return "Some(" + render(*value) + ")";
}

}  // namespace

std::string render_visibility(const expected<bool, ShellError>& value)
{
    return render_optional(value, [](bool visible) { return std::string(visible ? "true" : "false"); });
}

std::string render_position(const expected<PhysicalPosition, ShellError>& value)
{
    return render_optional(value, [](const PhysicalPosition& p) {
        return "PhysicalPosition { x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) + " }";
    });
}

std::string render_size(const expected<PhysicalSize, ShellError>& value)
{
    return render_optional(value, [](const PhysicalSize& s) {
        return "PhysicalSize { width: " + std::to_string(s.width) + ", height: " + std::to_string(s.height) + " }";
    });
}

expected<void, ShellError> create_main_window(App& app, bool autostart)
{
    WindowSpec spec;
    spec.label = MAIN_WINDOW;
    spec.built_in_page = "index.html";
    spec.title = APP_DISPLAY_NAME;
    spec.width = 1280;
    spec.height = 860;
    spec.min_width = 960;
    spec.min_height = 640;
    spec.visible = !autostart;
    spec.focused = !autostart;
    spec.command_bridge = true;  // the setup page's commands

    log_line(app, "Hauptfenster wird angelegt");
    attach_window_policy(spec, app);
    auto window = app.shell.create_window(std::move(spec));
    if (!window) return unexpected(window.error());

    auto& created = **window;
    log_line(app, "Hauptfenster angelegt: sichtbar " + render_visibility(created.is_visible()) + ", Position " +
             render_position(created.outer_position()) + ", Größe " + render_size(created.inner_size()));
    if (!autostart) bring_main_window_to_front(app);

    // Closing only hides the window; the program lives on in the tray (or, without a
    // notification area, minimised in the task list).
    created.on_close_requested([&app] {
        close_main_window(app);
        return true;
    });
    return {};
}

void bring_main_window_to_front(App& app)
{
    log_line(app, "Hauptfenster nach vorn");
    const auto window = app.shell.window(MAIN_WINDOW);
    if (!window) return;
    // Each step is tried even when the one before failed.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void attach_window_policy(WindowSpec& spec, App& app)
{
    spec.zoom = app.zoom.level(app.shell, spec.label);
    spec.policy = std::make_shared<ProgramWindow>(app, spec.label);
}

Decision ProgramWindow::classify(const Url& url) { return solvane::classify(url, app_.state.allowed.snapshot()); }

bool ProgramWindow::frame_may_load(const Url& url) { return solvane::frame_may_load(url); }

std::optional<Url> ProgramWindow::local_address(const Url& url) { return built_in_page_for(url); }

bool ProgramWindow::history_step(const Url& current, const Url& target)
{
    return on_history_step(app_, current, target);
}

bool ProgramWindow::may_notify(const Url& page) { return solvane::may_notify(page, app_.state.allowed.snapshot()); }

bool ProgramWindow::navigation(const Url& url, Initiator by) { return on_navigation(app_, url, label_, by); }

void ProgramWindow::page_load(PageLoad event, const Url& url) { on_page_load(app_, label_, event, url); }

std::optional<Url> ProgramWindow::load_failed(const Url& url, LoadFailure failure)
{
    return on_load_failed(app_, label_, url, failure);
}

std::optional<Url> ProgramWindow::display_ended(const Url& url) { return on_display_ended(app_, label_, url); }

std::optional<WindowSpec> ProgramWindow::new_window(const Url& url, const WindowFeatures& features)
{
    return on_new_window(app_, url, features);
}

std::optional<std::filesystem::path> ProgramWindow::download_requested(const Url& url,
                                                                       const std::filesystem::path& proposed,
                                                                       DownloadCause cause)
{
    return on_download_requested(app_, url, proposed, cause);
}

void ProgramWindow::download_finished(const Url& url, const std::optional<std::filesystem::path>& path,
                                      bool succeeded)
{
    on_download_finished(app_, path, succeeded);
    tell_download_result(app_, label_, download_display_name(url, path), path, succeeded);
}

NotificationText ProgramWindow::notification_text(const Url& page, std::string_view title, std::string_view body)
{
    return on_notification(app_, page, title, body);
}

void ProgramWindow::notification_clicked() { on_notification_clicked(app_, label_); }

std::optional<int> ProgramWindow::zoom(ZoomStep step, int current) { return on_zoom(app_, label_, step, current); }

std::optional<std::vector<ContextMenuEntry>> ProgramWindow::context_menu(const std::vector<ContextMenuEntry>& offered)
{
    return solvane::context_menu(offered);
}

std::optional<std::string> ProgramWindow::title(std::string_view page_title)
{
    // Extra windows are told apart in the task switcher by their page; the main window is the program.
    if (label_ == MAIN_WINDOW) return std::nullopt;
    return window_title(page_title);
}

void ProgramWindow::quit() { quit_program(app_); }

std::string window_title(std::string_view page_title)
{
    if (page_title.empty()) return std::string(APP_DISPLAY_NAME);
    return std::string(page_title) + " \u2013 " + std::string(APP_DISPLAY_NAME);
}

std::string download_display_name(const Url& url, const std::optional<std::filesystem::path>& path)
{
    if (path && !path->filename().empty()) return utf8_of(path->filename());
    const std::string pathname = url.pathname();
    std::string_view last = pathname;
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    // Percent-decoded, as a browser names such a file; nothing here reaches a path.
    std::string name;
    for (std::size_t i = 0; i < last.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        if (last[i] == '%' && i + 2 < last.size() && hex(last[i + 1]) >= 0 && hex(last[i + 2]) >= 0) {
            name += static_cast<char>(hex(last[i + 1]) * 16 + hex(last[i + 2]));
            i += 2;
        } else {
            name += last[i];
        }
    }
    return name.empty() ? std::string("Solvane-Download") : name;
}

void quit_program(App& app)
{
    app.shell.exit(0);  // the orderly end: the exit event logs and saves what it must
}

bool on_navigation(App& app, const Url& url, std::string_view label)
{
    return on_navigation(app, url, label, Initiator::User);
}

namespace {

// A sign-in started earlier still waits for its return link.
bool sign_in_waits(App& app)
{
    std::lock_guard lock(app.state.sign_in.mutex);
    const auto& pending = app.state.sign_in.pending;
    return pending && app.now() - pending->started <= SIGN_IN_LIFETIME;
}

// A hand-over without the user's gesture: allowed once per calm time and window; the
// refusals after it are logged once.
bool unasked_hand_over_allowed(App& app, std::string_view label, const Url& url)
{
    const auto now = app.now();
    std::lock_guard lock(app.unasked.mutex);
    auto found = app.unasked.last.find(label);
    if (found == app.unasked.last.end() || now - found->second.when >= UNASKED_HAND_OVER_CALM) {
        app.unasked.last.insert_or_assign(std::string(label), UnaskedHandOvers::Last{now, false});
        return true;
    }
    if (!std::exchange(found->second.refusal_logged, true))
        log_line(app, "Weitergabe ohne Klick abgewiesen: " + log_form(url));
    return false;
}

}  // namespace

bool on_navigation(App& app, const Url& url, std::string_view label, Initiator by)
{
    Decision decision = classify(url, app.state.allowed.snapshot());
    if (!is_quiet_retry(app, label, url, false))
        log_line(app, "Navigation " + log_form(url) + ": " + std::string(to_string(decision)));
    if (by == Initiator::Page && (decision == Decision::SignIn || decision == Decision::OpenOutside)) {
        // A page's script may send an expired session to the sign-in, but never over one
        // that waits, and no page hands its window over again and again.
        if (decision == Decision::SignIn && sign_in_waits(app)) return false;
        if (!unasked_hand_over_allowed(app, label, url)) return false;
    }
    switch (decision) {
    case Decision::Allow:
        return true;
    case Decision::SignIn:
        start_sign_in(app, url, label.empty() ? MAIN_WINDOW : label);
        return false;
    case Decision::OpenOutside:
        (void)app.shell.open_default(url.href());
        return false;
    case Decision::Block:
        return false;
    }
    return false;
}

std::optional<WindowSpec> on_new_window(App& app, const Url& url, const WindowFeatures& features)
{
    switch (classify_new_window(url, app.state.allowed.snapshot())) {
    case NewWindow::CockpitWindow: {
        WindowSpec spec;
        spec.label = std::string(EXTRA_WINDOW_PREFIX) + std::to_string(app.next_extra_window.fetch_add(1));
        spec.url = url;
        spec.x = features.x;
        spec.y = features.y;
        spec.title = APP_DISPLAY_NAME;
        spec.width = 1000;  // takes the place of any size the page asked for
        spec.height = 800;
        // A link to the sign-in page, a file or another site opens no blank window.
        spec.discard_without_page = true;
        attach_window_policy(spec, app);
        return spec;
    }
    case NewWindow::OpenOutside:
        (void)app.shell.open_default(url.href());
        return std::nullopt;
    case NewWindow::Refuse:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> on_download_requested(App& app, const Url& url,
                                                           const std::filesystem::path& proposed, DownloadCause cause)
{
    // A frame of another site inside the cockpit, or a script on its own, saves nothing: a
    // download is the user's doing or the window's own page.
    if (cause == DownloadCause::Unprompted) return std::nullopt;
    if (!may_download(url, app.state.allowed.snapshot())) return std::nullopt;
    const auto folder = app.shell.download_dir();
    if (!folder) return std::nullopt;
    // The window picks the free name when it moves the finished file into place.
    return *folder / path_of_utf8(download_file_name(utf8_of(proposed), download_name_limit(platform::file_name_limit())));
}

void on_download_finished(App& app, const std::optional<std::filesystem::path>& path, bool succeeded)
{
    if (!path) return;  // refused at its start: cancelled without a word
    if (!succeeded) {
        // Where the user is told as well, it is here: the name is the one the file was meant to get.
        log_line(app, "Download fehlgeschlagen: " + utf8_of(path->filename()));
        return;
    }
    // A page that saves many files in a row opens the file manager once, not once per file.
    const auto now = app.now();
    if (app.last_reveal && now - *app.last_reveal < REVEAL_INTERVAL) return;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(*path, ec);
    if (ec) return;
    app.last_reveal = now;
    (void)app.shell.reveal_file(absolute);
}

void on_page_load(App& app, std::string_view label, PageLoad event, const Url& url)
{
    const bool quiet = is_quiet_retry(app, label, url, event == PageLoad::Finished);
    note_page_load(app, label, event, url);
    if (quiet) return;
    log_line(app, "Fenster " + std::string(label) + ": " + (event == PageLoad::Started ? "lädt " : "geladen ") +
             log_form(url));
}

}  // namespace solvane
