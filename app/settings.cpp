#include "app/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "shell/shell.h"

namespace solvane {

namespace {

// The file holds one short address; anything much larger is not ours.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    int reset()
    {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> settings_path(Shell& shell)
{
    auto folder = shell.config_dir();
    if (!folder) return std::nullopt;
    return *folder / "einstellungen.json";
}

expected<void, std::string> save_settings_at(const std::filesystem::path& file, const Stored& stored,
                                             const std::function<void(SaveStep)>& before)
{
    const auto step = [&](SaveStep s) {
        if (before) before(s);
    };
    const auto failed = [] { return unexpected(std::string(MSG_SAVE_FAILED)); };

    step(SaveStep::CreateFolder);
    std::error_code ec;
    const auto folder = file.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return failed();

    const std::string text = write_stored(stored);
    auto temp = file;
    temp.replace_extension("json.neu");

    step(SaveStep::OpenTemp);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return failed();
    step(SaveStep::WriteTemp);
    if (!write_all(fd.get(), text)) return failed();
    // The content must be on the disk before the rename makes it the settings file.
    step(SaveStep::SyncTemp);
    if (::fsync(fd.get()) != 0) return failed();
    step(SaveStep::CloseTemp);
    if (fd.reset() != 0) return failed();

    step(SaveStep::Rename);
    if (::rename(temp.c_str(), file.c_str()) != 0) return failed();

    // Make the rename itself durable; the file is already complete either way.
    step(SaveStep::SyncFolder);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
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
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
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
