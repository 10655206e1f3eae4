// The window program on Windows, once the single-instance check has made this process the
// running copy: the quiet-start flag, the shared state, the configuration (built on a thread
// with an 8 MiB stack), then the window shell's event loop. The tests under Wine run it with a
// stand-in web view; solvane.exe with the runtime's loader.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/windows/single_instance.h"
#include "shell/windows/webview2.h"

namespace solvane {
struct App;
}

namespace solvane::windows {

/// The sentence of a start without the Edge web view runtime.
inline constexpr std::string_view MSG_NO_RUNTIME = "Die Laufzeitumgebung Microsoft Edge WebView2 ist nicht installiert.";

/// Reports a failed start: the error stream and, for a user who double-clicked the program and
/// sees no console, a message box (left out when SOLVANE_NO_MESSAGE_BOX is set). Answers 101.
int fail_start(std::string_view reason);

/// Runs the program until it ends; answers the exit code. `prepare` sees the application
/// handle before the startup hook runs (tests give it their cockpit answers).
int run_program(const std::vector<std::string>& args, InstanceServer& instance, CreateEnvironment create_environment,
                const std::function<void(App&)>& prepare = {});

}  // namespace solvane::windows
