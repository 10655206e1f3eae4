// The window program, loaded by the launcher once it holds the single-instance
// lock: the quiet-start flag, the shared state, the configuration (built on a
// thread with an 8 MiB stack), then the window shell's event loop.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/early_info.h"
#include "app/settings.h"
#include "app/start_failure.h"
#include "app/startup.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/proxy.h"
#include "shell/linux/single_instance.h"
#include "shell/preset.h"

namespace {

using namespace solvane;

constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;
constexpr const char* WEB_PROCESS_EXTENSIONS_FOLDER = "web-process";

struct ConfigJob {
    std::unique_ptr<ShellConfig> config;
};

void* build_config_on_thread(void* data)
{
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = std::make_unique<ShellConfig>(build_config());
    } catch (...) {
        job->config.reset();
    }
    return nullptr;
}

// The page processes' extension lies in a folder beside this window program, in a build tree
// and in the package alike: found from this file's own place, never from the current folder.
std::string web_process_extensions_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&web_process_extensions_folder), &info) == 0 || !info.dli_fname) return {};
    std::error_code error;
    const auto self = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    return (self.parent_path() / WEB_PROCESS_EXTENSIONS_FOLDER).string();
}

std::unique_ptr<ShellConfig> build_config_with_large_stack()
{
    pthread_attr_t attr;
    pthread_t thread;
    ConfigJob job;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) != 0 ||
        pthread_create(&thread, &attr, build_config_on_thread, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int solvane_run_program(int argc, char** argv,
                                                                           InstanceServer* instance)
{
    // Read once per process by WebKit: without a GPU the DMA-BUF renderer only costs.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    const std::vector<std::string_view> args(argv, argv + argc);
    const bool autostart = autostart_flag(args);

    if (instance == nullptr) return report_start_failure("keine Sperre für die einzige laufende Kopie");
    static InstanceServer* server = instance;

    // Shared for the whole run and created before anything else can use it; the log
    // lives until the process ends, as lines may come from any thread.
    static SharedState state;
    static EventLog log;
    static std::unique_ptr<App> app;

    // Every info request, this early one and those of later commands, looks up proxies on a
    // worker thread: GIO is made ready for that here, before the first worker starts.
    gtk::prepare_proxy_lookups();

    // The administrator's preset, once per run; one that cannot be used is left out and logged.
    static Preset preset;
    static std::optional<std::string> preset_ignored;
    if (auto found = platform::read_system_preset(); !found) {
        preset_ignored = found.error();
    } else if (*found) {
        preset = **found;
    }

    // Before the toolkit and the web engine: the answer of the cockpit this start opens (the
    // stored one or the preset's) is usually there by the time the main window exists.
    static std::shared_ptr<EarlyInfo> early_info;
    const auto stored = load_stored_at(user_config_home() / APP_IDENTIFIER / SETTINGS_FILE_NAME);
    const auto plan = plan_cockpit(preset, stored ? stored->cockpit : std::nullopt,
                                   stored && !stored->cockpit ? StoredChoice::Cleared : StoredChoice::Unset);
    // It takes the desktop's proxy route like every later request: the HTTP library needs no toolkit.
    if (plan.address)
        early_info = EarlyInfo::start(plan.address->href(), [](const Url& address) { return fetch_desktop_info(address); });

    auto config = build_config_with_large_stack();
    if (!config) {
        std::fputs("Die Programmkonfiguration konnte nicht erstellt werden.\n", stderr);
        return START_FAILED;
    }

    // What the desktop runs at sign-in: a quiet start.
    config->autostart_arguments = {"--autostart"};
    config->placement = placement_settings(user_config_home());
    if (early_info) config->early_hosts = {early_info->host()};
    config->web_process_extensions = web_process_extensions_folder();

    ShellProgram program;
    program.startup = [autostart](Shell& shell) -> expected<void, std::string> {
        app = std::make_unique<App>(shell, state, log);
        app->early_info = early_info;
        app->preset = preset;
        app->preset_ignored = preset_ignored;
        // The tests wait seconds, not half a minute, for a page to try again.
        if (const char* every = std::getenv("SOLVANE_RETRY_INTERVAL_MS")) {
            const long ms = std::strtol(every, nullptr, 10);
            if (ms >= 100) app->retry_interval = std::chrono::milliseconds(ms);
        }
        return startup_hook(*app, autostart);
    };
    program.run_event = [](RunEvent event) {
        if (app) on_run_event(*app, event);
    };
    program.command = [](std::string_view name, std::string_view args_json, BridgeReply reply) {
        if (!app) return false;
        auto parsed = nlohmann::json::parse(args_json, nullptr, false);
        return dispatch_command(*app, name, parsed, [reply = std::move(reply)](CommandResult result) {
            if (result) {
                reply(true, result->dump());
            } else {
                reply(false, result.error());
            }
        });
    };
    program.notifying_origins = [] { return notifying_origins(state.allowed.snapshot()); };
    // Second starts are read off the event loop: a connection that sends slowly or nothing
    // never stalls the windows; only whole messages come here.
    if (!server->start_reading()) return report_start_failure("Zweitstarts können nicht gelesen werden");
    program.wake_fd = server->ready_fd();
    program.on_wake = [](Shell& shell) {
        for (auto& [connection, start] : server->take_hand_overs()) {
            if (app) {
                shell.set_activation_token(start.activation_token);
                on_second_start(*app, start.args);
            }
            InstanceServer::acknowledge(std::move(connection));  // the second start ends now
        }
    };
    return run_gtk_shell(*config, std::move(program), argc, argv);
}
