#include "app/startup.h"

#include <algorithm>

#include "app/event_log.h"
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
    open_event_log(app.shell);
    log_line("Start: Version " + std::string(APP_VERSION) + ", Autostart " + (autostart ? "true" : "false"));
    if (auto created = create_main_window(app, autostart); !created) return unexpected(created.error());
    if (auto tray = create_tray(app); !tray) return unexpected(tray.error());
    // At every start, so the link always opens the program file that ran last.
    if (auto registered = app.shell.register_link_schemes(); !registered) return unexpected(registered.error());
    return {};
}

void on_run_event(RunEvent event)
{
    switch (event) {
    case RunEvent::Ready: log_line("Programm bereit"); break;
    case RunEvent::Exit: log_line("Programm beendet"); break;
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
