#include "core/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

expected<void, FileError> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                       std::string_view temp_name, const std::function<void(FileStep)>& before)
{
    const auto step = [&](FileStep s) {
        if (before) before(s);
    };
    const auto failed = [](FileStep s, const std::filesystem::path& path) {
        return unexpected(FileError{s, path, std::strerror(errno)});
    };

    step(FileStep::CreateFolder);
    const auto folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return unexpected(FileError{FileStep::CreateFolder, folder, ec.message()});

    step(FileStep::OpenTemp);
    std::filesystem::path temp;
    UniqueFd fd;
    if (!temp_name.empty()) {
        temp = folder / temp_name;
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    } else {
        std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
        fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        temp = pattern;
        // mkostemp makes the file private; the files written here are read by others (desktop entries).
        if (fd && ::fchmod(fd.get(), 0644) != 0) {
            const auto error = failed(FileStep::OpenTemp, temp);
            ::unlink(temp.c_str());
            return error;
        }
    }
    if (!fd) return failed(FileStep::OpenTemp, temp);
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

}  // namespace solvane
