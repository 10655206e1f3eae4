// The preset on Windows: values under a policy key of HKEY_LOCAL_MACHINE, where group policy
// and device management write what an administrator sets. The values have the JSON form's
// member names: cockpit (REG_SZ), betrieb_festgelegt and autostart (REG_DWORD, 0 or 1).
#pragma once

#include <windows.h>

#include <string>

#include "shell/preset.h"

namespace solvane::windows {

/// The policy key below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* PRESET_KEY = L"Software\\Policies\\Solvane\\Desktop";

/// The preset under `key` of `root`: nothing when the key does not exist.
[[nodiscard]] platform::PresetFound read_preset_key(HKEY root, const std::wstring& key);

}  // namespace solvane::windows
