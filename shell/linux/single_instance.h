// One running copy per user: a lock and a Unix socket in the user's runtime
// folder. A second start hands its arguments to the running copy, waits until
// that copy has handled them, and ends. Plain POSIX: it runs before any toolkit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_io.h"
#include "shell/second_start.h"

namespace solvane {

/// The running copy's side: holds the lock and listens until destroyed.
class InstanceServer {
public:
    InstanceServer(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_path);
    InstanceServer(InstanceServer&& other) noexcept = default;
    InstanceServer& operator=(InstanceServer&&) = delete;
    ~InstanceServer();

    /// The listening socket, to watch for readability in the event loop.
    [[nodiscard]] int listen_fd() const { return listen_.get(); }
    /// Accepts one waiting connection and reads its message (bounded in size and time).
    /// Absent when nothing valid arrived; then the connection is already closed.
    [[nodiscard]] std::optional<std::pair<UniqueFd, SecondStart>> accept_one(std::chrono::milliseconds timeout);
    /// Tells the second start that its arguments were handled, and closes the connection.
    static void acknowledge(UniqueFd connection);

private:
    UniqueFd lock_;    // released last: members go in reverse order
    UniqueFd listen_;
    std::filesystem::path socket_path_;
};

/// The second start handed over and may end with status 0.
struct HandedOver {};
/// Why neither lock nor hand-over worked.
enum class InstanceError { SocketPathTooLong, LockNotOpened, SocketNotCreated, NoAnswer };
struct InstanceFailure {
    InstanceError error;
    std::string reason;  // the system's, where one applies
};

/// The folder for the lock and the socket: $XDG_RUNTIME_DIR, or a private 0700 folder
/// /tmp/<name>-<uid>.
[[nodiscard]] std::optional<std::filesystem::path> runtime_folder(std::string_view name);
/// Becomes the running copy, or hands `start` to the running copy and waits for its answer.
[[nodiscard]] std::variant<InstanceServer, HandedOver, InstanceFailure> acquire_single_instance(
    const std::filesystem::path& folder, std::string_view identifier, const SecondStart& start,
    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace solvane
