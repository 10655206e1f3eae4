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

// The business the question names: the open cockpit's name, else the stored address's host.
std::string business_name(App& app)
{
    {
        std::lock_guard lock(app.state.business.mutex);
        if (app.state.business.business && !app.state.business.business->brand_name.empty())
            return app.state.business.business->brand_name;
    }
    if (const auto stored = load_stored_address(app.shell))
        if (const auto url = parse_url(*stored); url && !url->hostname().empty()) return url->hostname();
    return "Der eingerichtete Betrieb";
}

// Forgetting the business cannot be undone from here: it is asked first, and only the
// confirm button goes on. Cancelling changes nothing and writes nothing.
void ask_change_business(App& app)
{
    app.shell.confirm(MAIN_WINDOW, change_question(business_name(app)), [&app](bool confirmed) {
        if (confirmed) change_business(app);
    });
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

ConfirmSpec change_question(std::string_view business)
{
    return {"Anderen Betrieb einrichten?",
            std::string(business) +
                " wird aus diesem Programm entfernt. Danach brauchen Sie den Kurznamen oder den Einladungslink des "
                "neuen Betriebs.",
            "Abbrechen", "Anderen Betrieb einrichten"};
}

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
        ask_change_business(app);
    } else if (id == MENU_AUTOSTART) {
        toggle_autostart(app);
    } else if (id == MENU_QUIT) {
        quit_program(app);
    }
}

void on_tray_click(App& app, TrayClick click)
{
    if (click == TrayClick::Left) bring_main_window_to_front(app);
}

}  // namespace solvane
