#include "app/tray.h"

#include "app/config.h"
#include "app/event_log.h"
#include "app/notifications.h"
#include "app/settings.h"
#include "app/window.h"

namespace solvane {

namespace {

// The query that fails counts as not enabled, for the mark as for the toggle.
bool autostart_reported_on(Shell& shell)
{
    const auto enabled = shell.autostart_enabled();
    return enabled && *enabled;
}

void reload(App& app)
{
    if (const auto main = app.shell.window(MAIN_WINDOW)) (void)main->run_script("window.location.reload()");
    bring_main_window_to_front(app);
}

// Forgets the business: nothing stored, nothing allowed, the setup page shown.
void change_business(App& app)
{
    (void)save_settings(app.shell, Stored{});  // on failure the old address stays stored
    app.state.allowed.clear();
    forget_business(app);
    const auto main = app.shell.window(MAIN_WINDOW);
    if (!main) return;
    if (const auto setup_page = app.shell.built_in_page_url("index.html")) (void)main->navigate(*setup_page);
    bring_main_window_to_front(app);
}

// The mark ends up showing what the system reports after the toggle, not what was asked for.
void toggle_autostart(App& app)
{
    if (autostart_reported_on(app.shell)) {
        (void)app.shell.disable_autostart();
    } else {
        (void)app.shell.enable_autostart();
    }
    if (app.tray) (void)app.tray->set_checked(MENU_AUTOSTART, autostart_reported_on(app.shell));
}

}  // namespace

std::vector<TrayMenuEntry> tray_menu(bool autostart_on)
{
    using enum TrayEntryKind;
    return {
        {Item, std::string(MENU_OPEN), "Cockpit öffnen", false},
        {Item, std::string(MENU_RELOAD), "Neu laden", false},
        {Separator, "", "", false},
        {Check, std::string(MENU_AUTOSTART), "Mit dem Computer starten", autostart_on},
        {Item, std::string(MENU_CHANGE), "Anderen Betrieb einrichten \u2026", false},
        {Separator, "", "", false},
        {Item, std::string(MENU_QUIT), std::string(APP_DISPLAY_NAME) + " beenden", false},
    };
}

expected<void, ShellError> create_tray(App& app)
{
    TraySpec spec;
    spec.id = TRAY_ID;
    spec.tooltip = APP_DISPLAY_NAME;
    spec.menu = tray_menu(autostart_reported_on(app.shell));
    spec.on_menu = [&app](std::string_view id) { on_tray_menu(app, id); };
    spec.on_click = [&app](TrayClick click) { on_tray_click(app, click); };
    auto tray = app.shell.create_tray(std::move(spec));
    if (!tray) return unexpected(tray.error());
    app.tray = *std::move(tray);
    log_line(app, "Taskleistensymbol angelegt");
    return {};
}

void on_tray_menu(App& app, std::string_view id)
{
    if (id == MENU_OPEN) {
        bring_main_window_to_front(app);
    } else if (id == MENU_RELOAD) {
        reload(app);
    } else if (id == MENU_CHANGE) {
        change_business(app);
    } else if (id == MENU_AUTOSTART) {
        toggle_autostart(app);
    } else if (id == MENU_QUIT) {
        app.shell.exit(0);  // the orderly end: the exit event logs and saves what it must
    }
}

void on_tray_click(App& app, TrayClick click)
{
    if (click == TrayClick::Left) bring_main_window_to_front(app);
}

}  // namespace solvane
