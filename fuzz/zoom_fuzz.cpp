// Fuzzes the reading of the zoom file: never crashes, keeps only levels within the steps'
// range, and what it reads is written and read back to the same levels and the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/zoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const auto levels = read_zoom_file(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [label, percent] : levels)
        if (!is_zoom_level(percent) || percent == ZOOM_NORMAL) std::abort();
    const std::string written = write_zoom_file(levels);
    const auto again = read_zoom_file(written);
    if (again != levels) std::abort();
    if (write_zoom_file(again) != written) std::abort();
    return 0;
}
