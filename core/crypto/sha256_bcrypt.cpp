/*
 * Computes SHA-256 through the Windows CNG provider in one call over the whole input, with no
 * value when a step fails.
 */
#include "core/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>

namespace solvane {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data)
{
    // The length parameter is a 32-bit ULONG; without this test the cast below would cut a larger
    // size and hash only part of the data.
    if (data.size() > std::numeric_limits<ULONG>::max()) return std::nullopt;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::nullopt;
    std::array<std::uint8_t, 32> digest{};
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                       static_cast<ULONG>(data.size()), digest.data(), digest.size());
    // Closed before the status is looked at, so a failed hash releases the handle too.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) return std::nullopt;
    return digest;
}

}  // namespace solvane
