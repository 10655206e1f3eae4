#include "shell/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace solvane::platform {

std::int64_t wall_clock_seconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return now.tv_sec;
}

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
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) return std::nullopt;
    }
}

FileNameLimit file_name_limit()
{
    return UTF8_NAME_LIMIT;
}

void restrict_access(const std::filesystem::path& path, unsigned mode)
{
    (void)::chmod(path.c_str(), mode);
}

}  // namespace solvane::platform
