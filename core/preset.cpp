/*
 * Weighs the administrator's preset against the user's stored text to decide which cockpit a start
 * opens and what happens to autostart. Stored text that does not parse is treated as if none were
 * stored. The functions keep no state; storing an adopted address is left to the caller.
 */
#include "core/preset.h"

#include <algorithm>
#include <array>


namespace solvane {

namespace {

std::optional<ParsedAddress> parsed(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    auto result = parse_address(*text);
    if (!result) return std::nullopt;
    return *std::move(result);
}

}  // namespace

CockpitPlan plan_cockpit(const Preset& preset, const std::optional<std::string>& stored, StoredChoice choice)
{
    const auto mine = parsed(stored);
    CockpitPlan plan;
    if (mine) plan.address = mine->address;
    if (!preset.cockpit) return plan;
    if (!mine && choice == StoredChoice::Cleared && !preset.business_fixed) return plan;

    // Parsed directly rather than through parsed(), which would drop the error needed for
    // preset_error.
    auto theirs = parse_address(*preset.cockpit);
    if (!theirs) {
        // A broken preset neither fixes nor replaces anything; it only explains an empty start.
        if (!mine) plan.preset_error = theirs.error();
        return plan;
    }
    if (mine && (mine->address == theirs->address || !preset.business_fixed)) return plan;
    // Reached when nothing usable is stored, or when a fixed business overrides a different stored
    // address.
    plan.address = theirs->address;
    plan.adopt = true;
    plan.link = theirs->link;
    return plan;
}

std::optional<Url> fixed_cockpit(const Preset& preset, const std::optional<std::string>& stored)
{
    if (!preset.business_fixed) return std::nullopt;
    if (auto theirs = parsed(preset.cockpit)) return theirs->address;
    if (auto mine = parsed(stored)) return mine->address;
    return std::nullopt;
}

AutostartStep forced_autostart_step(const Preset& preset, std::optional<bool> reported)
{
    // An absent report never equals a set autostart, so an unreadable entry leads to Enable or
    // Disable, not Keep.
    if (!preset.autostart || reported == preset.autostart) return AutostartStep::Keep;
    return *preset.autostart ? AutostartStep::Enable : AutostartStep::Disable;
}

}  // namespace solvane
