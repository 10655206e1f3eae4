// The window placement file: one record per window label, read strictly (a member given twice,
// of the wrong type or out of its range, or text after the value, makes the file unusable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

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
