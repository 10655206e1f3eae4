/*
 * Looks for the runtime's version in three registry places, machine-wide before per-user, and
 * gives back the first usable one.
 */
#include "app/main/windows/webview_runtime.h"

#include <windows.h>

#include "shell/windows/handles.h"

namespace solvane::windows {

std::optional<std::string> webview_runtime_version()
{
    // The runtime's client key of Edge Update; the documented way to detect the runtime.
    constexpr wchar_t kClient[] = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    const struct {
        HKEY root;
        std::wstring key;
    } places[] = {
        {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kClient},
        {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE") + kClient},
        {HKEY_CURRENT_USER, std::wstring(L"Software") + kClient},
    };
    for (const auto& place : places) {
        wchar_t value[64] = L"";
        // Counted in bytes and overwritten by the call, so it is set afresh for each place: 64
        // characters of 2 bytes make 128. A longer value makes the call fail, and the search goes
        // on to the next place.
        DWORD size = sizeof value;
        if (RegGetValueW(place.root, place.key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            continue;
        const std::wstring version = value;
        if (!version.empty() && version != L"0.0.0.0") return narrow(version);
    }
    return std::nullopt;
}

}  // namespace solvane::windows
