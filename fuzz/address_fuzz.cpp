// Fuzzes the reading of what users type as a cockpit address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_address(input);
    if (!parsed) {
        (void)message(parsed.error());
        return 0;
    }
    // An accepted input always names one cockpit address in its canonical form.
    const std::string& href = parsed->address.href();
    constexpr std::string_view prefix = "https://";
    const std::string suffix = "." + std::string(SERVICE_DOMAIN) + "/";
    if (!href.starts_with(prefix) || !href.ends_with(suffix)) std::abort();
    const std::string_view label = std::string_view(href).substr(prefix.size(), href.size() - prefix.size() - suffix.size());
    if (!is_dns_label(label)) std::abort();
    // The canonical address reads back as itself, without a link.
    const auto again = parse_address(href);
    if (!again || again->address.href() != href || again->link) std::abort();
    // An invitation link stays on the cockpit's origin.
    if (parsed->link && https_origin(*parsed->link) != https_origin(parsed->address)) std::abort();
    return 0;
}
