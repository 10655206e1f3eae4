// The few file primitives every layer uses: an owning descriptor, a whole write, the reading
// of a whole file, private folders, the replacement of a file in one step and the move of a
// finished file into place. POSIX; nothing here logs or words a message.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/expected.h"
#include "core/files.h"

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

/// Why a file was not read.
enum class ReadError { Missing, NotRegular, TooLarge, Failed };

/// The whole file, when it is a regular file (a link to one counts) of at most `max_bytes`.
/// It is opened without blocking, so a FIFO or a device in its place is refused at once
/// instead of hanging the reader.
[[nodiscard]] expected<std::string, ReadError> read_regular_file(const std::filesystem::path& file,
                                                                 std::size_t max_bytes);

/// Mode of the folders the program creates for its own files, and of those files.
inline constexpr unsigned PRIVATE_FOLDER_MODE = 0700;
inline constexpr unsigned PRIVATE_FILE_MODE = 0600;

/// Creates `folder` with every missing parent, each new one with `mode` (existing ones stay
/// as they are). Fails when the path exists and is no folder.
[[nodiscard]] std::error_code create_folders(const std::filesystem::path& folder,
                                            unsigned mode = PRIVATE_FOLDER_MODE);

/// The system calls of a replacement, in order; then the steps of other file work
/// (reading a file before it is replaced, finding the program's own file, checking that
/// its path can be written into a line-based file).
enum class FileStep {
    CreateFolder, OpenTemp, WriteTemp, SyncTemp, CloseTemp, Rename, SyncFolder, Read, FindProgram, CheckProgramPath
};

/// The step that failed, the path it worked on and the system's reason.
struct FileError {
    FileStep step;
    std::filesystem::path path;
    std::string reason;
};

/// Replaces `file` in one step, so a reader (or a crash at any point) sees the whole old or
/// the whole new file: the bytes go to a temporary file beside it, are synced, and the
/// temporary file is renamed over `file`; then the folder is synced. `temp_name` names the
/// temporary file in the folder (a leftover entry of that name, a planted link included, is
/// removed first, never followed); empty: a fresh name that no other file has (mkostemp).
/// Either way the temporary file is created new, never through a link. The file gets `mode`;
/// missing folders are created 0700. `before` runs ahead of each step (tests stop the writer there).
expected<void, FileError> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                       std::string_view temp_name = {},
                                       const std::function<void(FileStep)>& before = {},
                                       unsigned mode = PRIVATE_FILE_MODE);

/// Moves the finished file `from` into `folder` under `name`, or under the first free
/// "stem (n).ext" when that is taken, never replacing an entry: the free name is the one the
/// move itself finds free. The final path; absent when the move failed (`from` stays).
[[nodiscard]] std::optional<std::filesystem::path> move_into_free_path(const std::filesystem::path& from,
                                                                       const std::filesystem::path& folder,
                                                                       std::string_view name, FileNameLimit limit);

}  // namespace solvane
