// Fuzzes the reading of the administrator's preset and the rules that weigh it: never crashes,
// a refusal always says why, and whatever cockpit plan comes out keeps its own invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const auto preset = read_preset(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!preset) {
        if (preset.error().empty()) std::abort();
        return 0;
    }
    for (const auto& stored : {std::optional<std::string>{}, std::optional<std::string>{"meinbetrieb"}}) {
        const auto plan = plan_cockpit(*preset, stored);
        if (plan.adopt && !plan.address) std::abort();
        if (plan.preset_error && plan.address) std::abort();
        const auto fixed = fixed_cockpit(*preset, stored);
        if (fixed && plan.address && *fixed != *plan.address) std::abort();  // a fixed business opens itself
    }
    return 0;
}
