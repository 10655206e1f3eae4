// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is the process's own random
// source and never fails once loaded; it is looked up at run time because not every system
// has it (Wine 8 lacks the DLL). Where it is missing, BCryptGenRandom with the system's
// preferred generator serves.
#include "shell/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace solvane::platform {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction load_process_prng()
{
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;  // kept loaded for the whole run when found
    return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out)
{
    static const ProcessPrngFunction process_prng = load_process_prng();
    if (process_prng != nullptr) return process_prng(out.data(), out.size()) != FALSE;
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        filled += chunk;
    }
    return true;
}

}  // namespace solvane::platform
