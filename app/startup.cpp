#include "app/startup.h"

#include <algorithm>
#include <utility>

#include "app/early_info.h"
#include "app/event_log.h"
#include "app/recovery.h"
#include "app/signin.h"
#include "app/tray.h"
#include "app/window.h"
#include "core/signin.h"
#include "core/version.h"

namespace solvane {

bool autostart_flag(const std::vector<std::string_view>& args)
{
    return std::ranges::find(args, std::string_view("--autostart")) != args.end();
}

expected<void, std::string> startup_hook(App& app, bool autostart)
{
    open_event_log(app);
    log_line(app, "Start: Version " + std::string(APP_VERSION) + ", Autostart " + (autostart ? "true" : "false"));
    if (app.preset_ignored) log_line(app, "Voreinstellung übergangen: " + *app.preset_ignored);
    if (auto created = create_main_window(app, autostart); !created) return unexpected(created.error());
    // With the stored cockpit's answer there already, the window heads for the cockpit now, before
    // its setup page has asked: the tray and the link registration then run while the page loads.
    (void)open_stored_cockpit_early(app);
    // At every start: whatever the user or the desktop did to the entry, the preset's state returns.
    keep_forced_autostart(app);
    if (auto tray = create_tray(app); !tray) return unexpected(tray.error());
    start_recovery(app);
    // At every start, so the link always opens the program file that ran last.
    if (auto registered = app.shell.register_link_schemes(); !registered)
        return unexpected(file_error_message(registered.error()));
    return {};
}

std::string file_error_message(const FileError& error)
{
    switch (error.step) {
    case FileStep::CreateFolder:
        return "Der Ordner " + error.path.string() + " lässt sich nicht anlegen: " + error.reason;
    case FileStep::Read: return "Die Datei " + error.path.string() + " lässt sich nicht lesen.";
    case FileStep::FindProgram: return "Der Programmpfad ist unbekannt: " + error.reason;
    case FileStep::CheckProgramPath:
        return "Der Programmpfad enthält einen Zeilenumbruch, ein Steuerzeichen oder kein gültiges UTF-8 und lässt "
               "sich nicht als Link-Handler eintragen.";
    case FileStep::OpenTemp:
    case FileStep::WriteTemp:
    case FileStep::SyncTemp:
    case FileStep::CloseTemp:
    case FileStep::Rename:
    case FileStep::SyncFolder: break;
    }
    return error.path.string() + ": " + error.reason;
}

void on_run_event(App& app, RunEvent event)
{
    switch (event) {
    case RunEvent::Ready:
        log_line(app, "Programm bereit");
        if (app.opening_line) log_line(app, *std::exchange(app.opening_line, std::nullopt));
        break;
    case RunEvent::Exit: log_line(app, "Programm beendet"); break;
    }
}

void on_second_start(App& app, const std::vector<std::string>& args)
{
    // Only "program link" delivers a link, and only one of the program's own scheme.
    if (args.size() == 2) {
        if (auto link = parse_url(args[1]); link && link->scheme() == RETURN_LINK_SCHEME) {
            handle_return_links(app, {*std::move(link)});
        }
    }
    bring_main_window_to_front(app);
}

}  // namespace solvane
