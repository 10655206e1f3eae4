// The administrator's preset as read from its file or policy values: the record and its strict
// JSON form. What the program makes of it (which cockpit a start opens, what stays fixed) is
// in core/preset.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace solvane {

/// The members of the preset, in both of its forms (JSON members, registry values).
inline constexpr std::string_view PRESET_COCKPIT = "cockpit";
inline constexpr std::string_view PRESET_BUSINESS_FIXED = "betrieb_festgelegt";
inline constexpr std::string_view PRESET_AUTOSTART = "autostart";

/// What the administrator set; every member may be missing.
struct Preset {
    /// The cockpit in any form the setup page takes (short name, address, invitation link), unchecked.
    std::optional<std::string> cockpit;
    /// Users may not set up another business.
    bool business_fixed = false;
    /// The start with the computer, forced on or off; absent: the user decides.
    std::optional<bool> autostart;
    friend bool operator==(const Preset&, const Preset&) = default;
};

/// The JSON form: one object; the three members optional, null counting as missing; other
/// members ignored, as in the settings file. The error is a German phrase for the event log
/// ("ist kein gültiges JSON (Zeile 2, Spalte 5)"), to follow the file's name.
[[nodiscard]] expected<Preset, std::string> read_preset(std::string_view bytes);

}  // namespace solvane
