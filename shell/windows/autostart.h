// The Windows start entry: a REG_SZ value under HKCU\...\CurrentVersion\Run with the quoted
// program path and the arguments, and the 12-byte approval value under
// ...\Explorer\StartupApproved\Run that the system's start-up list (Task Manager, Settings)
// writes when the user switches the entry off or on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/autostart.h"

namespace solvane::windows {

/// The keys below HKEY_CURRENT_USER; tests point them at keys of their own.
struct AutostartKeys {
    std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring approved = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
};

/// The approval value enabling writes: 0x02 and eleven zero bytes.
inline constexpr std::uint8_t kApprovedValue[12] = {0x02};

/// The Run value's data: the program path in double quotes, a blank, the arguments joined by blanks.
[[nodiscard]] std::wstring run_command(const platform::AutostartEntry& entry);
/// Whether an approval value leaves the entry enabled: shorter than 8 bytes, or its last 8
/// bytes all zero (switching off writes a time stamp there).
[[nodiscard]] bool approval_allows(std::span<const std::uint8_t> value);

expected<void, std::string> enable_autostart(const platform::AutostartEntry& entry, const AutostartKeys& keys);
expected<void, std::string> disable_autostart(const platform::AutostartEntry& entry, const AutostartKeys& keys);
[[nodiscard]] expected<bool, std::string> autostart_enabled(const platform::AutostartEntry& entry,
                                                            const AutostartKeys& keys);

}  // namespace solvane::windows
