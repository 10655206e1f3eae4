/*
 * Computes SHA-256 in a single OpenSSL EVP call; a failure or an unexpected digest length gives no
 * value.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

namespace solvane {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace solvane
