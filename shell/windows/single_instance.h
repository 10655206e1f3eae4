// One running copy per user on Windows: a named mutex in the session's namespace marks the
// running copy, a named pipe carries a second start's arguments to it. The pipe is created
// with FILE_FLAG_FIRST_PIPE_INSTANCE (nobody else may have made it first), a DACL that
// admits only the current user and PIPE_REJECT_REMOTE_CLIENTS; the second start also checks
// that the pipe's server runs as the same user before it sends anything. Before it hands
// over, the second start allows the running copy to take the foreground.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "shell/second_start.h"
#include "shell/windows/handles.h"

namespace solvane::windows {

/// One connected second start, answered with acknowledge().
using Connection = UniqueHandle;

/// The running copy's side: holds the mutex and the pipe until destroyed.
class InstanceServer {
public:
    InstanceServer(UniqueHandle mutex, std::wstring pipe_name, UniqueHandle first_pipe);

    /// Waits up to `timeout` for a second start and reads its message (bounded in size and time).
    /// Absent when nothing valid arrived; then the connection is already closed. A message that
    /// is too large or malformed is answered with a refusal first.
    [[nodiscard]] std::optional<std::pair<Connection, SecondStart>> accept_one(std::chrono::milliseconds timeout);
    /// Tells the second start that its arguments were handled, and closes the connection.
    static void acknowledge(Connection connection);

private:
    UniqueHandle mutex_;
    std::wstring pipe_name_;
    UniqueHandle pipe_;  // the instance waiting for the next client
    UniqueHandle event_;
};

/// The second start handed over and may end with status 0.
struct HandedOver {};
/// Why neither the mutex nor the hand-over worked. Refused: the message is over the size or
/// argument limits, or the running copy would not take it.
enum class InstanceError { Failed, NoAnswer, Refused };
struct InstanceFailure {
    InstanceError error;
    std::string reason;  // what failed, for Failed
};

/// The names for an identifier: per user (SID) and per session, so each signed-in user
/// has a copy of their own. Empty when the user's SID cannot be read.
struct InstanceNames {
    std::wstring mutex;  // Local\<identifier>-<SID>
    std::wstring pipe;   // \\.\pipe\<identifier>-<SID>-<session>
};
[[nodiscard]] std::optional<InstanceNames> instance_names(std::string_view identifier);

/// Becomes the running copy, or hands `start` to the running copy and waits for its answer.
[[nodiscard]] std::variant<InstanceServer, HandedOver, InstanceFailure> acquire_single_instance(
    std::string_view identifier, const SecondStart& start,
    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace solvane::windows
