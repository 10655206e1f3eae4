/*
 * Builds the configuration, connects the application to the window shell and runs the shell until
 * it ends, passing its exit code on. run_program reads the flag and the preset first, has the
 * configuration built on a thread of its own, then hands the shell a set of callbacks. The
 * application comes into being in the startup callback, so the callbacks for events, commands and
 * second starts test the static app pointer before using it. State, log, app and preset are
 * function statics, which the callbacks reach without capturing them.
 */
#include "app/main/windows/program.h"

#include <windows.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands.h"
#include "app/notifications.h"
#include "app/config.h"
#include "app/start_failure.h"
#include "app/startup.h"
#include "shell/preset.h"
#include "shell/windows/folders.h"
#include "shell/windows/handles.h"
#include "shell/windows/windows_shell.h"

namespace solvane::windows {
namespace {

constexpr SIZE_T CONFIG_STACK_BYTES = 8 * 1024 * 1024;

struct ConfigJob {
    std::unique_ptr<ShellConfig> config;
};

// An exception must not leave a thread function, as it would end the process. A failure therefore
// becomes an empty config, which run_program answers with START_FAILED.
DWORD WINAPI build_config_on_thread(void* data)
{
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = std::make_unique<ShellConfig>(build_config());
    } catch (...) {
        job->config.reset();
    }
    return 0;
}

std::unique_ptr<ShellConfig> build_config_with_large_stack()
{
    ConfigJob job;
    // The flag makes the size the address space reserved; without it the 8 MiB would be memory
    // committed at the start. The thread writes through a pointer to job on this function's stack,
    // so the wait without a time limit has to come before the return.
    HANDLE thread = CreateThread(nullptr, CONFIG_STACK_BYTES, build_config_on_thread, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        const char line[] = "unable to create thread with 8MiB stack\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        std::abort();
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return std::move(job.config);
}

}  // namespace

int fail_start(std::string_view reason)
{
    // Straight to the handle: the C runtime's text mode would turn the line feed into CR LF.
    const std::string line =
        std::string(APP_DISPLAY_NAME) + " konnte nicht gestartet werden: " + std::string(reason) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (message_boxes_wanted()) {
        MessageBoxW(nullptr, widen(std::string(APP_DISPLAY_NAME) + " konnte nicht gestartet werden.\n\n" +
                                   std::string(reason))
                                 .c_str(),
                    widen(APP_DISPLAY_NAME).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    return START_FAILED;
}

int run_program(const std::vector<std::string>& args, InstanceServer& instance, CreateEnvironment create_environment,
                const std::function<void(App&)>& prepare)
{
    const std::vector<std::string_view> views(args.begin(), args.end());
    const bool autostart = autostart_flag(views);

    // Shared for the whole run; the log lives until the process ends, as lines may come
    // from any thread.
    static SharedState state;
    static EventLog log;
    static std::unique_ptr<App> app;

    // The administrator's preset (the policy key), once per run; one that cannot be used is
    // left out and logged.
    static Preset preset;
    static std::optional<std::string> preset_ignored;
    // The statics outlast a call, so a second run in the same process must not start with the
    // preset or the error of the one before.
    preset = {};
    preset_ignored.reset();
    if (auto found = platform::read_system_preset(); !found) {
        preset_ignored = found.error();
    } else if (*found) {
        preset = **found;
    }

    auto config = build_config_with_large_stack();
    if (!config) {
        const char line[] = "Die Programmkonfiguration konnte nicht erstellt werden.\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        return START_FAILED;
    }
    // What Windows runs at sign-in: a quiet start.
    config->autostart_arguments = {"--autostart"};
    if (const auto folder = config_folder(APP_IDENTIFIER)) config->placement = placement_settings(folder->parent_path());
    config->start_failed = fail_start;

    ShellProgram program;
    // The order counts: prepare runs before the environment variable is read, so a valid interval
    // there wins over one that prepare set, and startup_hook gets the application with both
    // applied.
    program.startup = [autostart, prepare](Shell& shell) -> expected<void, std::string> {
        app = std::make_unique<App>(shell, state, log);
        app->preset = preset;
        app->preset_ignored = preset_ignored;
        if (prepare) prepare(*app);
        if (const char* every = std::getenv("SOLVANE_RETRY_INTERVAL_MS")) {
            // Text without a leading number gives 0 and falls below the limit: "250" sets 250 ms,
            // while "50", "abc" and "2s" (read as 2) leave the interval as it was.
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
        // With exceptions turned off, malformed JSON yields a discarded value that goes on to
        // dispatch_command, instead of a throw into the shell.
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

    WindowsRun run;
    run.create_environment = create_environment;
    run.instance = &instance;
    run.second_start = [](Shell&, const SecondStart& start) {
        if (app) on_second_start(*app, start.args);
    };
    run.no_runtime = std::string(MSG_NO_RUNTIME);
    const int code = run_windows_shell(*config, std::move(program), std::move(run));
    // Ends the application here; as a static it would otherwise last until the process exits.
    app.reset();
    return code;
}

}  // namespace solvane::windows
