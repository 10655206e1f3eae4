// Registering the program as the handler of its link schemes for the current
// user: a desktop entry and the default in mimeapps.list, rewritten at every start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/file_io.h"

namespace solvane {

/// The Exec value for the program: the path in double quotes (escaped), then " %u".
[[nodiscard]] std::string desktop_exec_value(const std::filesystem::path& program, std::string_view arguments);
/// The whole desktop entry that opens links of the schemes with the program.
[[nodiscard]] std::string link_desktop_entry(const std::filesystem::path& program, std::string_view display_name,
                                             std::string_view comment, const std::vector<std::string>& schemes);
/// mimeapps.list with the entry made the default for each scheme; every other line is kept.
[[nodiscard]] std::string with_default_handlers(std::string_view mimeapps, std::string_view desktop_id,
                                                const std::vector<std::string>& schemes);

/// Writes the desktop entry into data_home/applications and the defaults into config_home/mimeapps.list.
/// A program path that is not one line of UTF-8 text is refused (FileStep::CheckProgramPath), as a
/// line break in it would end the Exec line. A symlinked file is updated at its target and keeps
/// its mode; each file is replaced through a fresh temporary file.
expected<void, FileError> register_link_schemes(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& config_home,
                                                  const std::filesystem::path& program, std::string_view identifier,
                                                  std::string_view display_name, std::string_view comment,
                                                  const std::vector<std::string>& schemes);

/// The desktop entry a package installed beside the program (<prefix>/bin/x → <prefix>/share/applications/<id>.desktop).
[[nodiscard]] std::optional<std::filesystem::path> packaged_desktop_entry(const std::filesystem::path& program,
                                                                          std::string_view identifier);
/// For an installed program: the defaults point at the packaged entry, and no user copy
/// of it is kept (a copy with NoDisplay=true would hide the packaged entry from the menus).
expected<void, FileError> register_packaged_link_schemes(const std::filesystem::path& data_home,
                                                         const std::filesystem::path& config_home,
                                                         std::string_view identifier,
                                                         const std::vector<std::string>& schemes);

}  // namespace solvane
