#include "app/settings.h"

#include <mutex>

#include "shell/files.h"
#include "shell/shell.h"

namespace solvane {

namespace {

// The file holds one short address; anything much larger is not ours.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

// Saves go through one fixed temporary name: two at once (commands run on threads of
// their own) would write into the same temporary file and could rename a mixture.
std::mutex save_mutex;

}  // namespace

std::optional<std::filesystem::path> settings_path(Shell& shell)
{
    auto folder = shell.config_dir();
    if (!folder) return std::nullopt;
    return *folder / SETTINGS_FILE_NAME;
}

expected<void, std::string> save_settings_at(const std::filesystem::path& file, const Stored& stored,
                                             const std::function<void(SaveStep)>& before)
{
    const std::string text = write_stored(stored);
    std::lock_guard lock(save_mutex);
    if (platform::replace_file(file, text, file.parent_path() / SETTINGS_TEMP_NAME, before)) return {};
    return unexpected(std::string(MSG_SAVE_FAILED));
}

expected<void, std::string> save_settings(Shell& shell, const Stored& stored)
{
    try {
        const auto file = settings_path(shell);
        if (!file) return unexpected(std::string(MSG_SAVE_FAILED));
        return save_settings_at(*file, stored);
    } catch (...) {
        return unexpected(std::string(MSG_SAVE_FAILED));
    }
}

std::optional<Stored> load_stored_at(const std::filesystem::path& file)
{
    const auto bytes = platform::read_file(file, MAX_SETTINGS_BYTES);
    if (!bytes) return std::nullopt;
    return read_stored(*bytes);
}

std::optional<std::string> load_stored_address_at(const std::filesystem::path& file)
{
    auto stored = load_stored_at(file);
    if (!stored) return std::nullopt;
    return std::move(stored->cockpit);
}

std::optional<Stored> load_stored(Shell& shell)
{
    try {
        const auto file = settings_path(shell);
        if (!file) return std::nullopt;
        return load_stored_at(*file);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> load_stored_address(Shell& shell)
{
    auto stored = load_stored(shell);
    if (!stored) return std::nullopt;
    return std::move(stored->cockpit);
}

}  // namespace solvane
