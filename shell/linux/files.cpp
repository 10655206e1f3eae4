/*
 * Implements the platform's file and clock calls, either as one or two system calls or by handing
 * over to the core file functions. Failures shrink to false, an empty optional or 0, so a caller
 * learns that a step failed but not why. The calls share no state.
 */
#include "shell/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/file_io.h"

namespace solvane::platform {

// A clock that fails or stands before 1970 reads as 0, so the result is never negative.
std::int64_t wall_clock_seconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return now.tv_sec;
}

// A short write returns false, although part of the bytes may already be in the file.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes)
{
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return false;
    // One write, so lines from many threads and processes stay whole.
    return ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool replace_file(const std::filesystem::path& file, std::string_view content, const std::filesystem::path& temp,
                  const std::function<void(FileStep)>& before)
{
    // The temporary file lies beside the file, as the rename needs.
    return temp.parent_path() == file.parent_path() &&
           solvane::replace_file(file, content, temp.filename().string(), before).has_value();
}

std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes)
{
    auto bytes = read_regular_file(file, max_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

FileNameLimit file_name_limit()
{
    return UTF8_NAME_LIMIT;
}

void take_away_access(const std::filesystem::path& path, unsigned bits)
{
    struct stat info{};
    // chmod follows symlinks and would change the target, so links are left alone.
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    const mode_t mode = info.st_mode & 07777;
    // Bits are only ever removed: mode 0644 with bits 077 becomes 0600.
    if ((mode & bits) != 0) (void)::chmod(path.c_str(), mode & ~static_cast<mode_t>(bits));
}

bool create_folders(const std::filesystem::path& folder)
{
    return !solvane::create_folders(folder);
}

bool remove_file(const std::filesystem::path& file)
{
    // A file already gone counts as removed.
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace solvane::platform
