// Fuzzes the reading of the settings file: never crashes, and whatever it reads
// is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const auto stored = read_stored(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!stored) return 0;
    const auto again = read_stored(write_stored(*stored));
    if (!again || *again != *stored) std::abort();
    return 0;
}
