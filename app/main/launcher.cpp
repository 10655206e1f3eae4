// The program's entry. It decides, before any toolkit or web engine is loaded,
// whether this is the one running copy: a second start hands its arguments to
// the running copy and ends at once; the first start loads the window program
// next to this file and runs it. Only libc and the single-instance code live here,
// so a second start costs little more than starting any small program.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/identity.h"
#include "app/start_failure.h"
#include "core/app_version.h"
#include "shell/linux/single_instance.h"

namespace {

using namespace solvane;

constexpr const char* WINDOW_PROGRAM = "libsolvane-window.so";
// The private folder for the lock and the socket under the user's cache folder
// (in the program's own folder there), when the session has no private runtime folder.
constexpr std::string_view RUNTIME_FALLBACK_FOLDER = "laufzeit";

using RunProgram = int (*)(int argc, char** argv, InstanceServer* instance);

// Why this start could become neither the running copy nor hand over to it.
std::string instance_failure_message(const InstanceFailure& failure)
{
    switch (failure.error) {
    case InstanceError::SocketPathTooLong: return "Der Pfad des Sockets ist zu lang.";
    case InstanceError::LockNotOpened: return "Die Sperrdatei lässt sich nicht öffnen: " + failure.reason;
    case InstanceError::SocketNotCreated: return "Der Socket lässt sich nicht anlegen: " + failure.reason;
    case InstanceError::NoAnswer: return std::string(MSG_INSTANCE_NO_ANSWER);
    case InstanceError::Refused: return std::string(MSG_INSTANCE_REFUSED);
    }
    return failure.reason;
}

std::string current_directory()
{
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The token that lets the running copy take the foreground for this start.
std::string activation_token()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* token = std::getenv(name); token != nullptr && token[0] != '\0') return token;
    }
    return {};
}

constexpr const char* USAGE =
    "Aufruf: solvane [--autostart]\n"
    "        solvane solvane://anmeldung?...\n"
    "\n"
    "Zeigt das Cockpit Ihres Betriebs in einem eigenen Programmfenster.\n"
    "Läuft das Programm schon, holt ein weiterer Start sein Fenster nach vorn.\n"
    "\n"
    "Optionen:\n"
    "  --autostart   ohne sichtbares Fenster starten (Start mit dem Computer)\n"
    "  --help        diese Hilfe zeigen und beenden\n"
    "  --version     die Version zeigen und beenden\n";

// --help and --version answer here and end, before the single instance is settled: they
// neither start a copy nor hand anything to a running one.
std::optional<std::string> answer_at_once(int argc, char** argv)
{
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") return std::string(USAGE);
        if (argument == "--version") version = true;
    }
    if (version) return std::string(APP_DISPLAY_NAME) + " " + std::string(APP_VERSION) + "\n";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto answer = answer_at_once(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const auto folder = runtime_folder(std::filesystem::path(APP_IDENTIFIER) / RUNTIME_FALLBACK_FOLDER);
    if (!folder) return report_start_failure("kein privater Laufzeitordner");
    const SecondStart this_start{std::vector<std::string>(argv, argv + argc), current_directory(), activation_token()};
    auto instance = acquire_single_instance(*folder, APP_IDENTIFIER, this_start);
    if (std::holds_alternative<HandedOver>(instance)) return 0;
    if (const auto* failure = std::get_if<InstanceFailure>(&instance)) return report_start_failure(instance_failure_message(*failure));

    // The window program lies next to this file in a build tree, or in the package's
    // private folder relative to it (bin/../lib/solvane-desktop), wherever that was unpacked.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return report_start_failure("der Programmpfad ist unbekannt");
    auto library = self.parent_path() / WINDOW_PROGRAM;
#ifdef SOLVANE_INSTALLED_WINDOW_PROGRAM
    if (!std::filesystem::exists(library, error))
        library = (self.parent_path() / SOLVANE_INSTALLED_WINDOW_PROGRAM).lexically_normal();
#endif
    // Global: the toolkit's GL loader looks for the GL libraries in the global scope. Kept
    // local, it loads and probes the GL driver while the toolkit starts (about 40 ms, and the
    // driver's memory), which a program linked the usual way never does. Lazy, as a program
    // linked the usual way binds: binding every function of the web engine and the toolkit at
    // once costs about 5 ms of the start. A missing library still fails here.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) return report_start_failure(dlerror());
    auto run = reinterpret_cast<RunProgram>(dlsym(handle, "solvane_run_program"));
    if (run == nullptr) return report_start_failure("solvane_run_program fehlt in " + library.string());
    return run(argc, argv, &std::get<InstanceServer>(instance));
}
