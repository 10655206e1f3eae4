/*
 * Fills the caller's buffer from the kernel's random generator, waiting until that is seeded.
 */
#include "shell/random.h"

#include <sys/random.h>

#include <cerrno>

namespace solvane::platform {

bool random_bytes(std::span<std::uint8_t> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        // A call may return fewer bytes than asked; the next continues after them.
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace solvane::platform
