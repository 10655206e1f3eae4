// The program's entry on Windows: it settles whether a copy is already running (handing its
// arguments over if so), checks that the Edge web view runtime is installed, loads the
// runtime's loader from the program's folder and runs the window program.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/main/windows/program.h"
#include "app/main/windows/webview_runtime.h"
#include "app/start_failure.h"
#include "shell/windows/handles.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/windows_shell.h"

namespace {

std::string instance_failure_message(const solvane::windows::InstanceFailure& failure)
{
    using solvane::windows::InstanceError;
    switch (failure.error) {
    case InstanceError::NoAnswer: return std::string(solvane::MSG_INSTANCE_NO_ANSWER);
    case InstanceError::Refused: return std::string(solvane::MSG_INSTANCE_REFUSED);
    case InstanceError::Failed: break;
    }
    return "Einzelinstanz: " + failure.reason;
}

std::vector<std::string> arguments()
{
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(solvane::windows::narrow(list[i]));
    LocalFree(list);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace solvane::windows;
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    const auto args = arguments();
    const solvane::SecondStart start{args, narrow(folder), ""};
    auto instance = acquire_single_instance(solvane::APP_IDENTIFIER, start);
    if (std::holds_alternative<HandedOver>(instance)) return 0;
    if (auto* failure = std::get_if<InstanceFailure>(&instance)) return fail_start(instance_failure_message(*failure));

    // The updater's registration tells at once, before anything is loaded; the environment's
    // creation would tell as well, later.
    if (!webview_runtime_version()) return fail_start(MSG_NO_RUNTIME);
    const auto loader = load_webview_loader();
    if (!loader) return fail_start("Die Datei WebView2Loader.dll fehlt im Programmordner.");
    return run_program(args, std::get<InstanceServer>(instance), *loader);
}
