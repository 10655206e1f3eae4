// The seam to the web view runtime: the loader library shipped next to the program finds
// the installed Evergreen runtime and creates the environment. It is loaded by full path
// from the program's own folder, never through the search path.
#include <windows.h>

#include <string>

#include "shell/windows/windows_shell.h"

namespace solvane::windows {

expected<CreateEnvironment, std::string> load_webview_loader()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) return unexpected(std::string("GetModuleFileNameW failed"));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const auto slash = self.find_last_of(L"\\/");
    const std::wstring loader = (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) +
                                L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return unexpected("WebView2Loader.dll: " + std::to_string(GetLastError()));
    auto* function = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!function) return unexpected(std::string("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"));
    return reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(function));
}

bool message_boxes_wanted()
{
    return GetEnvironmentVariableW(L"SOLVANE_NO_MESSAGE_BOX", nullptr, 0) == 0;
}

}  // namespace solvane::windows
