#include "app/window.h"

#include <system_error>

#include "app/browsing.h"
#include "app/config.h"
#include "app/event_log.h"
#include "app/notifications.h"
#include "app/signin.h"
#include "core/files.h"
#include "core/navigation.h"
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
    attach_window_hooks(spec, app);
    auto window = app.shell.create_window(std::move(spec));
    if (!window) return unexpected(window.error());

    auto& created = **window;
    log_line(app, "Hauptfenster angelegt: sichtbar " + render_visibility(created.is_visible()) + ", Position " +
             render_position(created.outer_position()) + ", Größe " + render_size(created.inner_size()));
    if (!autostart) bring_main_window_to_front(app);

    // Closing only hides the window; the program lives on in the tray.
    created.on_close_requested([&app] {
        if (const auto main = app.shell.window(MAIN_WINDOW)) (void)main->hide();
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

void attach_window_hooks(WindowSpec& spec, App& app)
{
    spec.hooks.navigation = [&app, label = spec.label](const Url& url) { return on_navigation(app, url, label); };
    spec.hooks.stays_in_window = [&app](const Url& url) {
        return classify(url, app.state.allowed.snapshot()) == Decision::Allow;
    };
    spec.hooks.frame_navigation = [](const Url& url) { return frame_may_load(url); };
    spec.hooks.local_address = [](const Url& url) { return built_in_page_for(url); };
    spec.hooks.new_window = [&app](const Url& url, const WindowFeatures& features) {
        return on_new_window(app, url, features);
    };
    spec.hooks.download_requested = [&app](const Url& url, const std::filesystem::path& proposed,
                                           DownloadCause cause) { return on_download_requested(app, url, proposed, cause); };
    spec.hooks.download_finished = [&app](const Url&, const std::optional<std::filesystem::path>& path,
                                          bool succeeded) { on_download_finished(app, path, succeeded); };
    spec.hooks.page_load = [&app](std::string_view label, PageLoad event, const Url& url) {
        on_page_load(app, label, event, url);
    };
    attach_browsing_hooks(spec, app);
    spec.hooks.load_failed = [&app](std::string_view label, const Url& url, LoadFailure failure) {
        return on_load_failed(app, label, url, failure);
    };
    spec.hooks.display_ended = [&app](std::string_view label, const Url& url) {
        return on_display_ended(app, label, url);
    };
    attach_notification_hooks(spec, app);
}

bool on_navigation(App& app, const Url& url, std::string_view label)
{
    const Decision decision = classify(url, app.state.allowed.snapshot());
    if (!is_quiet_retry(app, label, url, false))
        log_line(app, "Navigation " + log_form(url) + ": " + std::string(to_string(decision)));
    switch (decision) {
    case Decision::Allow:
        return true;
    case Decision::SignIn:
        start_sign_in(app, url);
        return false;
    case Decision::OpenOutside:
        (void)app.shell.open_default(url.href());
        return false;
    case Decision::Block:
        return false;
    }
    return false;
}

std::shared_ptr<Window> on_new_window(App& app, const Url& url, const WindowFeatures& features)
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
        attach_window_hooks(spec, app);
        auto window = app.shell.create_window(std::move(spec));
        return window ? *window : nullptr;
    }
    case NewWindow::OpenOutside:
        (void)app.shell.open_default(url.href());
        return nullptr;
    case NewWindow::Refuse:
        return nullptr;
    }
    return nullptr;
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
