/*
 * Loads a preset file within a size limit and has read_preset parse its bytes. Three outcomes stay
 * apart: no file gives an empty optional, a good file its Preset, and anything else a German
 * message that starts with the path. Callers can thus go on without a preset yet still report a
 * broken one.
 */
#include "shell/linux/preset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_io.h"

namespace solvane {

namespace {

// The error code comes in by value, so the string work here cannot change it before strerror reads
// it.
std::string cannot_read(const std::filesystem::path& file, int error)
{
    return file.string() + " lässt sich nicht lesen: " + std::strerror(error);
}

}  // namespace

platform::PresetFound read_preset_file(const std::filesystem::path& file)
{
    // O_NONBLOCK: a FIFO put there must not hold up the start.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        // ENOTDIR means a parent in the path is no directory, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<Preset>{};
        return unexpected(cannot_read(file, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return unexpected(cannot_read(file, errno));
    if (!S_ISREG(info.st_mode)) return unexpected(file.string() + " ist keine gewöhnliche Datei");
    if (static_cast<std::size_t>(info.st_size) > MAX_PRESET_BYTES)
        return unexpected(file.string() + " ist größer als " + std::to_string(MAX_PRESET_BYTES / 1024) + " KiB");

    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(cannot_read(file, errno));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The file may grow after fstat, so each chunk is checked too; exactly MAX_PRESET_BYTES
        // still passes.
        if (bytes.size() > MAX_PRESET_BYTES)
            return unexpected(file.string() + " ist größer als " + std::to_string(MAX_PRESET_BYTES / 1024) + " KiB");
    }
    auto preset = read_preset(bytes);
    if (!preset) return unexpected(file.string() + " " + preset.error());
    return std::optional<Preset>{*std::move(preset)};
}

platform::PresetFound platform::read_system_preset()
{
    return read_preset_file(PRESET_FILE);
}

}  // namespace solvane
