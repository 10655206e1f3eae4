// What a second start of the program hands to the running copy, and its encoding on the
// wire (a Unix socket on Linux, a named pipe on Windows): a magic line, then length-prefixed
// fields. Plain C++: it runs before any toolkit, on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

/// What a second start sends to the running copy.
struct SecondStart {
    std::vector<std::string> args;  // the whole argument list, program path first
    std::string working_directory;
    std::string activation_token;  // the desktop's token for taking the foreground, if any
};

/// Limits on a message from a second start; anything larger is refused.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_ARGUMENTS = 64;

/// The longest activation token taken from a second start, the tray or a notification.
inline constexpr std::size_t MAX_ACTIVATION_TOKEN_BYTES = 256;
/// True for a token the window system may be handed: 1 to 256 printable ASCII characters.
/// Anything else is dropped (an oversize token made the X server refuse the next request).
[[nodiscard]] bool is_activation_token(std::string_view token);

/// The encoding on the wire: a magic line, then length-prefixed fields.
[[nodiscard]] std::string encode_second_start(const SecondStart& start);
/// Absent when the bytes are not exactly one well-formed message within the limits.
[[nodiscard]] std::optional<SecondStart> decode_second_start(std::string_view bytes);

}  // namespace solvane
