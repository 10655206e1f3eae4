// The settings file einstellungen.json: which cockpit the program belongs to.
// Written through einstellungen.json.neu and replaced in one step, so a reader
// (or a crash at any point) sees either the whole old or the whole new file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/file_io.h"
#include "core/json.h"

namespace solvane {

class Shell;

inline constexpr std::string_view MSG_SAVE_FAILED = "Die Einstellung konnte nicht gespeichert werden.";

/// einstellungen.json in the program's configuration folder; absent when that is unknown.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(Shell& shell);
/// Stores the record; the message is always MSG_SAVE_FAILED.
expected<void, std::string> save_settings(Shell& shell, const Stored& stored);
/// The stored cockpit text, unchecked; absent on every problem.
[[nodiscard]] std::optional<std::string> load_stored_address(Shell& shell);
/// The whole record: absent when the file is missing or cannot be read; a record without a
/// cockpit when the user cleared it.
[[nodiscard]] std::optional<Stored> load_stored(Shell& shell);

/// The system calls of a save, in order; tests stop the writer before each.
using SaveStep = FileStep;
/// The settings file's name in the program's configuration folder.
inline constexpr std::string_view SETTINGS_FILE_NAME = "einstellungen.json";
/// The temporary file of a save, beside the settings file.
inline constexpr std::string_view SETTINGS_TEMP_NAME = "einstellungen.json.neu";

/// The save itself, on a given settings path; `before` runs ahead of each step.
expected<void, std::string> save_settings_at(const std::filesystem::path& file, const Stored& stored,
                                             const std::function<void(SaveStep)>& before = {});
/// The reading itself, on a given settings path.
[[nodiscard]] std::optional<std::string> load_stored_address_at(const std::filesystem::path& file);
[[nodiscard]] std::optional<Stored> load_stored_at(const std::filesystem::path& file);

}  // namespace solvane
