// The program's entry on Windows in a build without the Edge web view SDK (no `dotnet` to
// restore it): it settles whether a copy is already running, handing its arguments over if so,
// and otherwise ends as a start without its window shell: the reason and exit code 101.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/main/windows/webview_runtime.h"
#include "app/start_failure.h"
#include "shell/windows/handles.h"
#include "shell/windows/single_instance.h"

namespace {

int fail_start(std::string_view reason)
{
    // Straight to the handle: the C runtime's text mode would turn the line feed into CR LF.
    const std::string line =
        std::string(solvane::APP_DISPLAY_NAME) + " konnte nicht gestartet werden: " + std::string(reason) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return solvane::START_FAILED;
}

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
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    const solvane::SecondStart start{arguments(), solvane::windows::narrow(folder), ""};
    auto instance = solvane::windows::acquire_single_instance(solvane::APP_IDENTIFIER, start);
    if (std::holds_alternative<solvane::windows::HandedOver>(instance)) return 0;
    if (auto* failure = std::get_if<solvane::windows::InstanceFailure>(&instance))
        return fail_start(instance_failure_message(*failure));

    const auto runtime = solvane::windows::webview_runtime_version();
    if (!runtime) return fail_start("Die Laufzeitumgebung Microsoft Edge WebView2 ist nicht installiert.");
    return fail_start("Das Programmfenster für Windows ist in diesem Build nicht enthalten (WebView2 " + *runtime +
                      " gefunden).");
}
