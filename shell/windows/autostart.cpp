/*
 * Registers a program to start with the user's session, using two registry keys under
 * HKEY_CURRENT_USER. The Run key holds the command line and decides whether an entry exists; the
 * approved key holds a binary value under the same name that can switch the entry off. Enabling
 * writes both, disabling deletes only the Run value, and the query reads Run first, then the
 * approval. Trouble opening the Run key is returned as an error, while a missing or unreadable
 * approval counts as consent.
 */
#include "shell/windows/autostart.h"

#include <windows.h>

#include <algorithm>

#include "shell/windows/handles.h"

namespace solvane::windows {
namespace {

// Appends the numeric status: access denied (5) gives "Run key not writable (5)".
unexpected<std::string> failure(std::string_view what, LSTATUS status)
{
    return unexpected(std::string(what) + " (" + std::to_string(status) + ")");
}

bool is_string_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

// The quotes keep a program path with spaces in one piece. Arguments follow as they stand, each
// after one space.
std::wstring run_command(const platform::AutostartEntry& entry)
{
    std::wstring command = L"\"" + entry.program.wstring() + L"\"";
    for (const auto& argument : entry.arguments) command += L" " + widen(argument);
    return command;
}

// Only the last eight bytes count, and all must be zero: of a 12-byte value, bytes 4 to 11 are
// tested and the first four ignored. A shorter or empty value allows the start.
bool approval_allows(std::span<const std::uint8_t> value)
{
    if (value.size() < 8) return true;
    const auto last = value.last(8);
    return std::all_of(last.begin(), last.end(), [](std::uint8_t b) { return b == 0; });
}

expected<void, std::string> enable_autostart(const platform::AutostartEntry& entry, const AutostartKeys& keys)
{
    // The Run key is opened, not created: it belongs to the system.
    UniqueKey run;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, keys.run.c_str(), 0, KEY_SET_VALUE, run.put());
        status != ERROR_SUCCESS)
        return failure("Run key not writable", status);
    const std::wstring name = widen(entry.name);
    const std::wstring command = run_command(entry);
    // The registry wants the size in bytes with the terminator: 10 characters give (10 + 1) * 2 =
    // 22.
    if (const LSTATUS status = RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>(command.c_str()),
                                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        status != ERROR_SUCCESS)
        return failure("Run value not written", status);
    // Without the approval key there is nothing to approve; the entry is enabled all the same.
    UniqueKey approved;
    // Replaces any earlier approval value of this name. The write's result is not checked, so
    // enabling still reports success if it fails.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keys.approved.c_str(), 0, KEY_SET_VALUE, approved.put()) == ERROR_SUCCESS)
        RegSetValueExW(approved.get(), name.c_str(), 0, REG_BINARY, kApprovedValue, sizeof kApprovedValue);
    return {};
}

expected<void, std::string> disable_autostart(const platform::AutostartEntry& entry, const AutostartKeys& keys)
{
    UniqueKey run;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, keys.run.c_str(), 0, KEY_SET_VALUE, run.put());
        status != ERROR_SUCCESS)
        return failure("Run key not writable", status);
    const LSTATUS status = RegDeleteValueW(run.get(), widen(entry.name).c_str());
    // A value already absent is success, so disabling twice is harmless.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return failure("Run value not deleted", status);
    return {};
}

expected<bool, std::string> autostart_enabled(const platform::AutostartEntry& entry, const AutostartKeys& keys)
{
    UniqueKey run;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, keys.run.c_str(), 0, KEY_QUERY_VALUE, run.put());
        status != ERROR_SUCCESS)
        return failure("Run key not readable", status);
    const std::wstring name = widen(entry.name);
    DWORD type = 0;
    // Asks for the type only, without data. A missing value or a non-string one means "not
    // enabled", not an error.
    if (RegQueryValueExW(run.get(), name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        !is_string_type(type))
        return false;

    UniqueKey approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keys.approved.c_str(), 0, KEY_QUERY_VALUE, approved.put()) != ERROR_SUCCESS)
        return true;
    DWORD size = 0;
    // The first call gets the size, the second the bytes. If the value grows in between, the
    // second call fails and the entry counts as enabled.
    if (RegQueryValueExW(approved.get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return true;
    std::vector<std::uint8_t> value(size);
    if (RegQueryValueExW(approved.get(), name.c_str(), nullptr, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return true;
    // The second call may report fewer bytes; trimming matters because approval_allows counts from
    // the end.
    value.resize(size);
    return approval_allows(value);
}

}  // namespace solvane::windows

namespace solvane::platform {

// The empty braces select the default AutostartKeys; the two-argument forms accept other keys.
expected<void, std::string> enable_autostart(const AutostartEntry& entry)
{
    return windows::enable_autostart(entry, {});
}

expected<void, std::string> disable_autostart(const AutostartEntry& entry)
{
    return windows::disable_autostart(entry, {});
}

expected<bool, std::string> autostart_enabled(const AutostartEntry& entry)
{
    return windows::autostart_enabled(entry, {});
}

}  // namespace solvane::platform
