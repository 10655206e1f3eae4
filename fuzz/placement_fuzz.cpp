// Fuzzes the reading of the window placement file: never crashes, and a usable
// file is written and read back to the same memory and the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const auto memory = read_placement_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!memory) return 0;
    const std::string written = write_placement_file(*memory);
    const auto again = read_placement_file(written);
    if (!again || *again != *memory) std::abort();
    if (write_placement_file(*again) != written) std::abort();
    return 0;
}
