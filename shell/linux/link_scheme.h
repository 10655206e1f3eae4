// Registering the program as the handler of its link schemes for the current
// user: a desktop entry and the default in mimeapps.list, rewritten at every start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace solvane {

/// Why a program path cannot be registered as a link handler.
inline constexpr std::string_view MSG_PROGRAM_PATH_UNFIT =
    "Der Programmpfad enthält einen Zeilenumbruch, ein Steuerzeichen oder kein gültiges UTF-8 und lässt sich "
    "nicht als Link-Handler eintragen.";

/// True when the program path can stand in a desktop entry: UTF-8 without control characters.
[[nodiscard]] bool fits_desktop_entry(const std::filesystem::path& program);
/// The Exec value for the program: the path in double quotes (escaped), then " %u".
[[nodiscard]] std::string desktop_exec_value(const std::filesystem::path& program, std::string_view arguments);
/// The whole desktop entry that opens links of the schemes with the program.
[[nodiscard]] std::string link_desktop_entry(const std::filesystem::path& program, std::string_view display_name,
                                             std::string_view comment, const std::vector<std::string>& schemes);
/// mimeapps.list with the entry made the default for each scheme; every other line is kept.
[[nodiscard]] std::string with_default_handlers(std::string_view mimeapps, std::string_view desktop_id,
                                                const std::vector<std::string>& schemes);

/// Writes the desktop entry into data_home/applications and the defaults into config_home/mimeapps.list.
expected<void, std::string> register_link_schemes(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& config_home,
                                                  const std::filesystem::path& program, std::string_view identifier,
                                                  std::string_view display_name, std::string_view comment,
                                                  const std::vector<std::string>& schemes);

/// Replaces a file in one step: an exclusively created temporary file beside it, synced, then
/// renamed. A symlink is followed, so its target changes and the link stays; the mode is kept.
expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view content);

}  // namespace solvane
