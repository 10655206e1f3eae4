// Fuzzes the decoding and validation of a cockpit's self-description, which comes
// from the network.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const auto info = decode_desktop_info(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!info || !validate_desktop_info(*info)) return 0;
    // What passes stays on the cockpit's own origin and names this product.
    if (info->product != PRODUCT_SLUG || !is_rooted_path(info->cockpit_path)) std::abort();
    if (info->logo_path && !is_rooted_path(*info->logo_path)) std::abort();
    if (info->brand_name.size() > 160) std::abort();
    return 0;
}
