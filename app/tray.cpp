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
    // The entry is disabled then; this holds also for a press sent straight over the session bus.
    if (app.preset.business_fixed) return;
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
    // A business the administrator fixed is not even asked about.
    if (app.preset.business_fixed) return;
    app.shell.confirm(MAIN_WINDOW, change_question(business_name(app)), [&app](bool confirmed) {
        if (confirmed) change_business(app);
    });
}

// The mark ends up showing what the system reports after the toggle, not what was asked for.
void toggle_autostart(App& app)
{
    if (app.preset.autostart) {
        // Forced: the entry is disabled, and a press from elsewhere only puts the forced state back.
        keep_forced_autostart(app);
        if (app.tray) (void)app.tray->set_checked(MENU_AUTOSTART, autostart_reported_on(app.shell));
        return;
    }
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

std::vector<TrayMenuEntry> tray_menu(bool autostart_on, const Preset& preset)
{
    using enum TrayEntryKind;
    const auto entry = [](TrayEntryKind kind, std::string_view id, std::string text, bool checked = false) {
        TrayMenuEntry made;
        made.kind = kind;
        made.id = id;
        made.text = std::move(text);
        made.checked = checked;
        return made;
    };
    // What the administrator's preset fixes is shown disabled, with the reason.
    const auto fixed_by_preset = [](TrayMenuEntry made, bool fixed, std::string_view hint) {
        made.enabled = !fixed;
        if (fixed) made.hint = hint;
        return made;
    };
    return {
        entry(Item, MENU_OPEN, "Cockpit öffnen"),
        entry(Item, MENU_RELOAD, "Neu laden"),
        entry(Separator, "", ""),
        fixed_by_preset(entry(Check, MENU_AUTOSTART, "Mit dem Computer starten", autostart_on),
                        preset.autostart.has_value(), HINT_AUTOSTART_FORCED),
        fixed_by_preset(entry(Item, MENU_CHANGE, "Anderen Betrieb einrichten \u2026"), preset.business_fixed,
                        HINT_BUSINESS_FIXED),
        entry(Separator, "", ""),
        entry(Item, MENU_QUIT, std::string(APP_DISPLAY_NAME) + " beenden"),
    };
}

void keep_forced_autostart(App& app)
{
    const auto enabled = app.shell.autostart_enabled();
    const std::optional<bool> reported = enabled ? std::optional<bool>(*enabled) : std::nullopt;
    switch (forced_autostart_step(app.preset, reported)) {
    case AutostartStep::Keep: return;
    case AutostartStep::Enable:
        if (app.shell.enable_autostart()) log_line(app, "Start mit dem Computer nach Voreinstellung eingeschaltet");
        return;
    case AutostartStep::Disable:
        // Removing a missing entry is no change worth a line.
        if (app.shell.disable_autostart() && reported) log_line(app, "Start mit dem Computer nach Voreinstellung ausgeschaltet");
        return;
    }
}

expected<void, ShellError> create_tray(App& app)
{
    TraySpec spec;
    spec.id = TRAY_ID;
    spec.tooltip = APP_DISPLAY_NAME;
    spec.menu = tray_menu(autostart_reported_on(app.shell), app.preset);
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
