// Stands in for the system's browser and mail program in the shell's tests: registered as the
// handler of https, http and mailto links in the test's Wine prefix, it appends the address it
// was given as one line to the file named by SOLVANE_OPENED_FILE and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "shell/windows/handles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    wchar_t file[MAX_PATH] = L"";
    if (count < 2 || GetEnvironmentVariableW(L"SOLVANE_OPENED_FILE", file, MAX_PATH) == 0) return 1;
    const std::string line = solvane::windows::narrow(arguments[1]) + "\n";
    solvane::windows::UniqueHandle out(CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(out.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    LocalFree(arguments);
    return 0;
}
