// One running copy per user: a lock and a Unix socket in the user's runtime
// folder. A second start hands its arguments to the running copy, waits until
// that copy has handled them, and ends. Plain POSIX: it runs before any toolkit.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_io.h"
#include "shell/second_start.h"

namespace solvane {

/// The time a second start has, from its connection on, to send its whole message.
inline constexpr std::chrono::milliseconds HAND_OVER_TIME_LIMIT{2000};
/// Connections read at once; further ones wait in the socket's queue until one ends.
inline constexpr std::size_t MAX_PENDING_HAND_OVERS = 32;

/// A second start's whole message, and the connection to answer it on.
struct HandOver {
    UniqueFd connection;
    SecondStart start;
};

/// The running copy's side: holds the lock and listens until destroyed.
class InstanceServer {
public:
    InstanceServer(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_path);
    InstanceServer(InstanceServer&& other) noexcept;
    InstanceServer& operator=(InstanceServer&&) = delete;
    ~InstanceServer();

    /// Reads second starts on a thread of its own from now on, many connections at once, each
    /// within `per_connection` in all: a connection that sends nothing, or too slowly, holds
    /// back neither the others nor the caller. Only whole, valid messages of this user are
    /// kept for take_hand_overs(); one too large or malformed is refused on the spot.
    /// False when the thread could not start.
    [[nodiscard]] bool start_reading(std::chrono::milliseconds per_connection = HAND_OVER_TIME_LIMIT);
    /// Readable while hand-overs wait: to watch in the event loop (after start_reading).
    [[nodiscard]] int ready_fd() const;
    /// The hand-overs that arrived whole since the last call, oldest first.
    [[nodiscard]] std::vector<HandOver> take_hand_overs();
    /// Tells the second start that its arguments were handled, and closes the connection.
    static void acknowledge(UniqueFd connection);

    struct Reader;

private:
    UniqueFd lock_;    // released last: members go in reverse order
    UniqueFd listen_;
    std::filesystem::path socket_path_;
    std::unique_ptr<Reader> reader_;  // stopped first
};

/// The second start handed over and may end with status 0.
struct HandedOver {};
/// Why neither lock nor hand-over worked.
/// Refused: the message is over the size or argument limits, or the running copy would not take it.
enum class InstanceError { SocketPathTooLong, LockNotOpened, SocketNotCreated, NoAnswer, Refused };
struct InstanceFailure {
    InstanceError error;
    std::string reason;  // the system's, where one applies
};

/// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is the user's own and
/// closed to others, else the 0700 folder `fallback` (a relative path) under the user's cache
/// folder ($XDG_CACHE_HOME, or ~/.cache).
[[nodiscard]] std::optional<std::filesystem::path> runtime_folder(const std::filesystem::path& fallback);
/// Becomes the running copy, or hands `start` to the running copy and waits for its answer.
[[nodiscard]] std::variant<InstanceServer, HandedOver, InstanceFailure> acquire_single_instance(
    const std::filesystem::path& folder, std::string_view identifier, const SecondStart& start,
    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace solvane
