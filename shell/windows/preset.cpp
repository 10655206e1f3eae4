/*
 * Reads an administrator's preset from a registry key into a Preset. read_system_preset() names
 * the key, read_preset_key() opens it and checks the values, and query() fetches the raw bytes. A
 * missing key gives an empty result and a missing value is accepted, but an unreadable or wrongly
 * typed value fails the whole read with a German message naming it.
 */
#include "shell/windows/preset.h"

#include <cstring>
#include <vector>

#include "shell/windows/handles.h"

namespace solvane::windows {
namespace {

std::string quoted(std::string_view name)
{
    return "\u201E" + std::string(name) + "\u201C";
}

// Holds the bytes as stored; type and length are left for the caller to check.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value, absent when it is not there; an error when it is there but cannot be read.
expected<std::optional<RegistryValue>, LSTATUS> query(HKEY key, std::string_view name)
{
    const std::wstring wide = widen(name);
    RegistryValue value;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the two calls
        // The first pass has no buffer and only learns the size. A 10-byte value then gets 12
        // bytes, and the second pass fills 10 and trims the buffer to that.
        DWORD size = static_cast<DWORD>(value.data.size());
        const LSTATUS status =
            RegQueryValueExW(key, wide.c_str(), nullptr, &value.type, value.data.empty() ? nullptr : value.data.data(),
                             &size);
        if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
        // Success without a buffer means only that the size is known, so it counts as a result
        // just for an empty value.
        if (status == ERROR_SUCCESS && (!value.data.empty() || size == 0)) {
            value.data.resize(size);
            return std::optional<RegistryValue>{std::move(value)};
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return unexpected(status);
        value.data.resize(size + sizeof(wchar_t));
    }
    return unexpected(static_cast<LSTATUS>(ERROR_MORE_DATA));
}

std::string where(const std::wstring& key)
{
    return "HKEY_LOCAL_MACHINE\\" + narrow(key);
}

}  // namespace

platform::PresetFound read_preset_key(HKEY root, const std::wstring& key)
{
    UniqueKey open;
    // The policy key is the same for 32- and 64-bit programs; asked for the 64-bit view all the same.
    const LSTATUS opened = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, open.put());
    if (opened == ERROR_FILE_NOT_FOUND) return std::optional<Preset>{};
    if (opened != ERROR_SUCCESS)
        return unexpected(where(key) + " lässt sich nicht lesen (Fehler " + std::to_string(opened) + ")");

    Preset preset;
    const auto read = [&](std::string_view name) -> expected<std::optional<RegistryValue>, std::string> {
        auto value = query(open.get(), name);
        if (!value)
            return unexpected(where(key) + ": " + quoted(name) + " lässt sich nicht lesen (Fehler " +
                              std::to_string(value.error()) + ")");
        return *std::move(value);
    };

    auto cockpit = read(PRESET_COCKPIT);
    if (!cockpit) return unexpected(cockpit.error());
    // The outer layer holds the error and the inner one says whether the value exists, hence the
    // double dereference below.
    if (*cockpit) {
        const RegistryValue& value = **cockpit;
        if (value.type != REG_SZ) return unexpected(where(key) + ": " + quoted(PRESET_COCKPIT) + " muss REG_SZ sein");
        // The length comes from the byte count because a registry string need not end in a null:
        // "ab" stored with one has 6 bytes, giving 3 characters and 2 after trimming.
        std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();  // the terminator, if it was stored
        preset.cockpit = narrow(text);
    }

    // A flag is a REG_DWORD of 0 or 1, as group policy writes a switch.
    const auto flag = [&](std::string_view name) -> expected<std::optional<bool>, std::string> {
        auto found = read(name);
        if (!found) return unexpected(found.error());
        if (!*found) return std::optional<bool>{};
        const RegistryValue& value = **found;
        // Starting at 2 sends a wrong type or size into the same rejection as a stored number
        // above 1.
        DWORD number = 2;
        if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD))
            std::memcpy(&number, value.data.data(), sizeof number);
        if (number > 1) return unexpected(where(key) + ": " + quoted(name) + " muss REG_DWORD mit 0 oder 1 sein");
        return std::optional<bool>{number == 1};
    };
    auto fixed = flag(PRESET_BUSINESS_FIXED);
    if (!fixed) return unexpected(fixed.error());
    // A missing value counts as false here, whereas autostart below stays an optional, so "not
    // set" remains distinct from "off".
    preset.business_fixed = fixed->value_or(false);
    auto autostart = flag(PRESET_AUTOSTART);
    if (!autostart) return unexpected(autostart.error());
    preset.autostart = *autostart;
    return std::optional<Preset>{std::move(preset)};
}

}  // namespace solvane::windows

namespace solvane::platform {

PresetFound read_system_preset()
{
    return windows::read_preset_key(HKEY_LOCAL_MACHINE, windows::PRESET_KEY);
}

}  // namespace solvane::platform
