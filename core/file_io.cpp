#include "core/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <cstring>
#include <system_error>

namespace solvane {

int UniqueFd::reset(int fd) noexcept
{
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = fd;
    return rc;
}

bool write_all(int fd, std::string_view bytes, WriteTo target) noexcept
{
    while (!bytes.empty()) {
        const ssize_t n = target == WriteTo::Socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                    : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

expected<std::string, ReadError> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes)
{
    // Non-blocking: opening a FIFO for reading would wait for a writer, a device may wait forever.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return unexpected(errno == ENOENT || errno == ENOTDIR ? ReadError::Missing : ReadError::Failed);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return unexpected(ReadError::Failed);
    if (!S_ISREG(info.st_mode)) return unexpected(ReadError::NotRegular);
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return unexpected(ReadError::TooLarge);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(ReadError::Failed);
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) return unexpected(ReadError::TooLarge);  // grew while read
    }
}

std::error_code create_folders(const std::filesystem::path& folder, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    if (!ec && std::filesystem::exists(folder, ec)) return std::make_error_code(std::errc::not_a_directory);
    // Parents first; each folder made here is made with the mode, never widened by a later chmod.
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (const auto error = create_folders(parent, mode)) return error;
    }
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) return {};
    const int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};  // made meanwhile
    return {error, std::generic_category()};
}

expected<void, FileError> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                       std::string_view temp_name, const std::function<void(FileStep)>& before,
                                       unsigned mode)
{
    const auto step = [&](FileStep s) {
        if (before) before(s);
    };
    const auto failed = [](FileStep s, const std::filesystem::path& path) {
        return unexpected(FileError{s, path, std::strerror(errno)});
    };

    step(FileStep::CreateFolder);
    const auto folder = file.parent_path();
    if (const auto ec = create_folders(folder)) return unexpected(FileError{FileStep::CreateFolder, folder, ec.message()});

    step(FileStep::OpenTemp);
    std::filesystem::path temp;
    UniqueFd fd;
    if (!temp_name.empty()) {
        temp = folder / temp_name;
        // A leftover of a failed save, or a link someone planted there: the entry itself goes
        // (unlink never follows a link), and the new file is made new, never through a link.
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return failed(FileStep::OpenTemp, temp);
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    } else {
        std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
        fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        temp = pattern;
    }
    if (!fd) return failed(FileStep::OpenTemp, temp);
    // The mode as asked, whatever the umask (mkostemp makes every file 0600).
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        const auto error = failed(FileStep::OpenTemp, temp);
        fd.reset();
        ::unlink(temp.c_str());
        return error;
    }
    // From here a failure removes the temporary file; the old file stays as it was.
    const auto abandon = [&](FileStep s) {
        auto error = failed(s, temp);
        fd.reset();
        ::unlink(temp.c_str());
        return error;
    };

    step(FileStep::WriteTemp);
    if (!write_all(fd.get(), bytes)) return abandon(FileStep::WriteTemp);
    // The content must be on the disk before the rename makes it the file.
    step(FileStep::SyncTemp);
    if (::fsync(fd.get()) != 0) return abandon(FileStep::SyncTemp);
    step(FileStep::CloseTemp);
    if (fd.reset() != 0) return abandon(FileStep::CloseTemp);

    step(FileStep::Rename);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        auto error = failed(FileStep::Rename, file);
        ::unlink(temp.c_str());
        return error;
    }

    // Makes the rename itself durable; the file is complete either way.
    step(FileStep::SyncFolder);
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
    return {};
}

namespace {

// Moves without ever replacing an entry at `to`: false with errno EEXIST when one is there.
bool move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without that flag: a new link fails on any entry of the name, links included.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    (void)::unlink(from.c_str());
    return true;
}

}  // namespace

std::optional<std::filesystem::path> move_into_free_path(const std::filesystem::path& from,
                                                         const std::filesystem::path& folder, std::string_view name,
                                                         FileNameLimit limit)
{
    // The names are tried in order; one taken between the look and the move is simply skipped.
    for (std::uint64_t n = 1;; ++n) {
        const auto candidate = folder / path_of_utf8(n == 1 ? std::string(name) : numbered_name(name, n, limit));
        if (move_no_replace(from, candidate)) return candidate;
        if (errno != EEXIST) return std::nullopt;
    }
}

}  // namespace solvane
