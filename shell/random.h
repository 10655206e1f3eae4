// The system's cryptographic random source, one implementation per platform
// (shell/linux/random.cpp, shell/windows/random.cpp), chosen by the build.
#pragma once

#include <cstdint>
#include <span>

namespace solvane::platform {

/// Fills the whole buffer with cryptographically secure random bytes; false when the source fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

}  // namespace solvane::platform
