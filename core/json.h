// Strict records read from and written to JSON: the cockpit's self-description,
// the settings file and the window placement file. Strict means that a member
// given twice, a member of the wrong type or text after the value is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// One window's remembered placement; a default record is an untouched one.
struct PlacementRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
};

/// True for a record still in its new state, which counts as nothing saved.
[[nodiscard]] bool is_untouched(const PlacementRecord& record);

/// A window label and its placement.
struct PlacementEntry {
    std::string label;
    PlacementRecord record;
    friend bool operator==(const PlacementEntry&, const PlacementEntry&) = default;
};

/// The placement memory: one entry per label, in file order, new labels at the end.
using PlacementMemory = std::vector<PlacementEntry>;

/// The record kept for a label; null when there is none.
[[nodiscard]] PlacementRecord* find_placement(PlacementMemory& memory, std::string_view label);
/// The record kept for a label; null when there is none.
[[nodiscard]] const PlacementRecord* find_placement(const PlacementMemory& memory, std::string_view label);
/// The record kept for a label, made as a new record at the end when there is none.
[[nodiscard]] PlacementRecord& placement_for(PlacementMemory& memory, std::string_view label);

// A record's members may come in any order and others are ignored; a member missing, given twice
// or out of its range, a label given twice or a top level other than an object makes the file unusable.
/// The placement file's text to the memory; absent when the file is unusable.
[[nodiscard]] std::optional<PlacementMemory> read_placement_file(std::string_view text);
// Should a label occur twice, only its first record is written, so that the file stays readable.
/// The placement file's text: pretty-printed, no final line feed; "{}" when empty.
[[nodiscard]] std::string write_placement_file(const PlacementMemory& memory);

}  // namespace solvane
