// SHA-256 (FIPS 180-4) behind a seam: the build picks the platform's implementation
// (core/crypto/sha256_glib.cpp with GLib's checksums, core/crypto/sha256_bcrypt.cpp
// with Windows' CNG), so the rest of the core never sees a crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace solvane {

/// SHA-256 of the bytes; absent only if the crypto library fails.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data);

}  // namespace solvane
