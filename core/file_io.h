// The few file primitives every layer uses: an owning descriptor, a whole write, and the
// replacement of a file in one step. POSIX; nothing here logs or words a message.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/expected.h"

namespace solvane {

/// Owns a file descriptor and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) (void)reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { (void)reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    /// Closes the descriptor held (if any) and holds `fd`; the result of that close (0 when none).
    int reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

/// What the descriptor of write_all is: a socket is written without SIGPIPE.
enum class WriteTo { File, Socket };

/// Writes all of `bytes`, retrying after signals; false on any error.
[[nodiscard]] bool write_all(int fd, std::string_view bytes, WriteTo target = WriteTo::File) noexcept;

/// The system calls of a replacement, in order; then the steps of other file work
/// (reading a file before it is replaced, finding the program's own file).
enum class FileStep { CreateFolder, OpenTemp, WriteTemp, SyncTemp, CloseTemp, Rename, SyncFolder, Read, FindProgram };

/// The step that failed, the path it worked on and the system's reason.
struct FileError {
    FileStep step;
    std::filesystem::path path;
    std::string reason;
};

/// Replaces `file` in one step, so a reader (or a crash at any point) sees the whole old or
/// the whole new file: the bytes go to a temporary file beside it, are synced, and the
/// temporary file is renamed over `file`; then the folder is synced. `temp_name` names the
/// temporary file in the folder; empty: a fresh name that no other file has (mkstemp).
/// The file gets mode 0644. `before` runs ahead of each step (tests stop the writer there).
expected<void, FileError> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                       std::string_view temp_name = {},
                                       const std::function<void(FileStep)>& before = {});

}  // namespace solvane
