#include "shell/files.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return false;
    // One write, so lines from many threads and processes stay whole.
    return ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool replace_file(const std::filesystem::path& file, std::string_view content, const std::filesystem::path& temp)
{
    // The temporary file lies beside the file, as the rename needs.
    return temp.parent_path() == file.parent_path() &&
           solvane::replace_file(file, content, temp.filename().string()).has_value();
}

}  // namespace solvane::platform
