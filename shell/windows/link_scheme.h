// Registering the program as the handler of its link schemes for the current user:
// HKCU\Software\Classes\<scheme> with "URL Protocol" and the open command
// "<program>" "%1", rewritten at every start so it names the program file that ran last.
// Windows merges these keys into HKEY_CLASSES_ROOT for the user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace solvane::windows {

/// The open command: the program path in double quotes, a blank, "%1" in double quotes.
[[nodiscard]] std::wstring open_command(const std::filesystem::path& program);

/// Writes the scheme keys below HKCU\<classes> (tests use a key of their own).
expected<void, std::string> register_link_schemes(const std::filesystem::path& program, std::string_view display_name,
                                                  const std::vector<std::string>& schemes,
                                                  std::wstring_view classes = L"Software\\Classes");

}  // namespace solvane::windows
