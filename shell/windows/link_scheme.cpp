/*
 * Writes the four registry values per scheme that let Windows start the program with a clicked
 * link. Existing keys are opened and their values overwritten, so a later run renews them. The
 * first failure ends the run, and the values written before it stay.
 */
#include "shell/windows/link_scheme.h"

#include <windows.h>

#include <tuple>

#include "shell/windows/handles.h"

namespace solvane::windows {
namespace {

LSTATUS set_string(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size is in bytes and includes the terminating null: "abc" takes 8 bytes, an empty value
    // 2.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Creates (or opens) HKCU\path and sets its default value, or the named one.
LSTATUS write_key(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    UniqueKey key;
    // Missing parent keys are created along the way, so "shell\open\command" needs no steps of its
    // own.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    return set_string(key.get(), name, value);
}

}  // namespace

std::wstring open_command(const std::filesystem::path& program)
{
    // The quotes keep a path with blanks in one piece; Windows puts the link in place of %1.
    return L"\"" + program.wstring() + L"\" \"%1\"";
}

expected<void, std::string> register_link_schemes(const std::filesystem::path& program, std::string_view display_name,
                                                  const std::vector<std::string>& schemes, std::wstring_view classes)
{
    const std::wstring command = open_command(program);
    for (const auto& scheme : schemes) {
        const std::wstring root = std::wstring(classes) + L"\\" + widen(scheme);
        // A null name means the key's default value. For "URL Protocol" the value's presence
        // counts, not its data.
        for (const auto& [path, name, value] : {
                 std::tuple{root, static_cast<const wchar_t*>(nullptr), L"URL:" + widen(display_name)},
                 std::tuple{root, L"URL Protocol", std::wstring()},
                 std::tuple{root + L"\\DefaultIcon", static_cast<const wchar_t*>(nullptr),
                            L"\"" + program.wstring() + L"\",0"},
                 std::tuple{root + L"\\shell\\open\\command", static_cast<const wchar_t*>(nullptr), command},
             }) {
            if (const LSTATUS status = write_key(path, name, value); status != ERROR_SUCCESS)
                return unexpected("registry key " + narrow(path) + " not written (" + std::to_string(status) + ")");
        }
    }
    return {};
}

}  // namespace solvane::windows
