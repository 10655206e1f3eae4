// The preset an administrator installs for every user of a computer: which cockpit the
// program belongs to, whether users may switch to another business, and whether it
// starts with the computer. Reading it from its place (a file, the registry) is the
// platform's; here are its record, the strict reading of the JSON form, and the rules
// that weigh it against what the user has stored. Pure: no input or output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/expected.h"
#include "core/preset_file.h"
#include "core/url.h"

namespace solvane {

/// The cockpit a start opens, weighed from the preset and the user's stored text.
struct CockpitPlan {
    /// The cockpit to open; absent: the setup page asks for one.
    std::optional<Url> address;
    /// The address is the preset's and not yet the user's: stored once its cockpit has answered.
    bool adopt = false;
    /// Where an adopted preset is an invitation link, the page it invites to.
    std::optional<Url> link;
    /// The preset names no usable address and the user has none stored: the setup page says why.
    std::optional<AddressError> preset_error;
};

/// Whether the user has emptied the settings file on purpose ("Anderen Betrieb einrichten …"
/// stores null), or it is simply missing or damaged.
enum class StoredChoice { Unset, Cleared };

/// A stored cockpit wins unless the business is fixed to another one; with nothing usable
/// stored, the preset's cockpit is taken as if the user had entered and confirmed it, except
/// after the user cleared it to set up another business (and that only where it is not fixed).
[[nodiscard]] CockpitPlan plan_cockpit(const Preset& preset, const std::optional<std::string>& stored,
                                       StoredChoice choice = StoredChoice::Unset);

/// The one cockpit a fixed business allows: the preset's when it is an address, else the
/// stored one; absent when the business is not fixed or nothing names a cockpit yet.
[[nodiscard]] std::optional<Url> fixed_cockpit(const Preset& preset, const std::optional<std::string>& stored);

/// What a start does to the start entry so that it is as the preset forces it.
enum class AutostartStep { Keep, Enable, Disable };
/// `reported`: whether the entry is on now; absent when that cannot be read (then the forced
/// state is written all the same).
[[nodiscard]] AutostartStep forced_autostart_step(const Preset& preset, std::optional<bool> reported);

}  // namespace solvane
