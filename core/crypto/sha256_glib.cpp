/*
 * Computes SHA-256 with an incremental GLib checksum and returns the digest only when its length
 * is the expected 32 bytes.
 */
#include "core/sha256.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace solvane {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view data)
{
    // The deleter frees the checksum on every return path.
    const std::unique_ptr<GChecksum, void (*)(GChecksum*)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    g_checksum_free);
    if (!checksum) return std::nullopt;
    // GLib takes a signed length: larger inputs go in pieces.
    constexpr std::size_t piece = G_MAXSSIZE;
    // Empty input skips the loop and still yields a digest, that of zero bytes.
    for (std::size_t done = 0; done < data.size(); done += piece) {
        const std::size_t length = std::min(piece, data.size() - done);
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(data.data() + done),
                          static_cast<gssize>(length));
    }
    std::array<std::uint8_t, 32> digest{};
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    if (length != digest.size()) return std::nullopt;
    return digest;
}

}  // namespace solvane
