#include "app/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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
    if (replace_file(file, text, SETTINGS_TEMP_NAME, before)) return {};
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

std::optional<std::string> load_stored_address_at(const std::filesystem::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > MAX_SETTINGS_BYTES) return std::nullopt;
    }
    auto stored = read_stored(bytes);
    if (!stored) return std::nullopt;
    return std::move(stored->cockpit);
}

std::optional<std::string> load_stored_address(Shell& shell)
{
    try {
        const auto file = settings_path(shell);
        if (!file) return std::nullopt;
        return load_stored_address_at(*file);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace solvane
