#include "app/window.h"

#include <system_error>

#include "app/config.h"
#include "app/event_log.h"
#include "app/signin.h"
#include "core/files.h"
#include "core/navigation.h"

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

std::atomic<unsigned>& extra_window_counter()
{
    static std::atomic<unsigned> counter{1};
    return counter;
}

expected<void, ShellError> create_main_window(App& app, bool autostart)
{
    WindowSpec attributes;
    attributes.label = MAIN_WINDOW;
    attributes.built_in_page = "index.html";
    attributes.title = APP_DISPLAY_NAME;
    attributes.width = 1280;
    attributes.height = 860;
    attributes.min_width = 960;
    attributes.min_height = 640;
    attributes.visible = !autostart;
    attributes.focused = !autostart;

    log_line("Hauptfenster wird angelegt");
    attach_window_hooks(attributes, app);
    auto window = app.shell.create_window(std::move(attributes));
    if (!window) return unexpected(window.error());

    auto& created = **window;
    log_line("Hauptfenster angelegt: sichtbar " + render_visibility(created.is_visible()) + ", Position " +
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
    log_line("Hauptfenster nach vorn");
    const auto window = app.shell.window(MAIN_WINDOW);
    if (!window) return;
    // Each step is tried even when the one before failed.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void attach_window_hooks(WindowSpec& attributes, App& app)
{
    attributes.hooks.navigation = [&app](const Url& url) { return on_navigation(app, url); };
    attributes.hooks.new_window = [&app](const Url& url, const WindowFeatures& features) {
        return on_new_window(app, url, features);
    };
    attributes.hooks.download_requested = [&app](const Url& url, const std::filesystem::path& proposed) {
        return on_download_requested(app, url, proposed);
    };
    attributes.hooks.download_finished = [&app](const Url&, const std::optional<std::filesystem::path>& path,
                                          bool succeeded) { on_download_finished(app, path, succeeded); };
    attributes.hooks.page_load = [](std::string_view label, PageLoad event, const Url& url) {
        on_page_load(label, event, url);
    };
}

bool on_navigation(App& app, const Url& url)
{
    const Decision decision = classify(url, app.state.allowed.snapshot());
    log_line("Navigation " + log_form(url.href()) + ": " + std::string(to_string(decision)));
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
    const Allowed snapshot = app.state.allowed.snapshot();
    if (url.scheme() == "https" && is_cockpit_origin(url, snapshot)) {
        WindowSpec attributes;
        attributes.label = std::string(EXTRA_WINDOW_PREFIX) + std::to_string(extra_window_counter().fetch_add(1));
        attributes.url = url;
        attributes.x = features.x;
        attributes.y = features.y;
        attributes.title = APP_DISPLAY_NAME;
        attributes.width = 1000;  // takes the place of any size the page asked for
        attributes.height = 800;
        // A link to the sign-in page, a file or another site opens no blank window.
        attributes.discard_without_page = true;
        attach_window_hooks(attributes, app);
        auto window = app.shell.create_window(std::move(attributes));
        return window ? *window : nullptr;
    }
    if (classify(url, snapshot) == Decision::OpenOutside) (void)app.shell.open_default(url.href());
    return nullptr;
}

std::optional<std::filesystem::path> on_download_requested(App& app, const Url& url,
                                                           const std::filesystem::path& proposed)
{
    if (classify(url, app.state.allowed.snapshot()) != Decision::Allow) return std::nullopt;
    const auto folder = app.shell.download_dir();
    if (!folder) return std::nullopt;
    return find_free_path(*folder, download_file_name(proposed.string()));
}

void on_download_finished(App& app, const std::optional<std::filesystem::path>& path, bool succeeded)
{
    if (!succeeded || !path) return;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(*path, ec);
    if (ec) return;
    (void)app.shell.reveal_file(absolute);
}

void on_page_load(std::string_view label, PageLoad event, const Url& url)
{
    log_line("Fenster " + std::string(label) + ": " + (event == PageLoad::Started ? "lädt " : "geladen ") +
             log_form(url.href()));
}

}  // namespace solvane
