// Strict records read from and written to JSON: the cockpit's self-description,
// the settings file and (in core/placement_file.h) the window placement file. Strict means
// that a member given twice, a member of the wrong type or text after the value is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/placement_file.h"

namespace solvane {

/// The product slug every cockpit of the service names.
inline constexpr std::string_view PRODUCT_SLUG = "solvane";

/// The cockpit's self-description from its info endpoint.
struct DesktopInfo {
    std::string product;
    std::string brand_name;
    std::string cockpit_path;
    std::optional<std::string> logo_path;
    std::vector<std::string> identity_origins;
    bool demo = false;
    std::string minimum_app_version;
};

/// Decodes the info endpoint's body; absent on any decoding error.
[[nodiscard]] std::optional<DesktopInfo> decode_desktop_info(std::string_view json);
/// The validation rules, in their order; false at the first that fails.
[[nodiscard]] bool validate_desktop_info(const DesktopInfo& info);
/// Not empty, begins with "/", and is "/" or neither begins with "//" nor holds a backslash.
[[nodiscard]] bool is_rooted_path(std::string_view text);
/// A text equal to the https origin of the URL it parses to.
[[nodiscard]] bool is_canonical_https_origin(std::string_view text);

/// The record of the settings file.
struct Stored {
    std::optional<std::string> cockpit;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// Keys other than "cockpit" are ignored whatever their values; "cockpit" may appear once.
/// The settings file's bytes to its record; absent unless a strict object in UTF-8 without a byte-order mark.
[[nodiscard]] std::optional<Stored> read_stored(std::string_view bytes);
/// The settings file's exact bytes: "{\n  \"cockpit\": <string or null>\n}".
[[nodiscard]] std::string write_stored(const Stored& stored);

}  // namespace solvane
