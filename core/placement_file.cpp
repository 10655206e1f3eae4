/*
 * Converts between the JSON text of window placements and a vector of label and record pairs.
 * Reading parses the text strictly, then checks each record against tables that pair a JSON name
 * with a struct member; one bad record gives up the whole file. Writing spells the same names out
 * by hand, so the tables and the writer have to agree. The lookup functions search the vector from
 * the front and keep no state of their own.
 */
#include "core/placement_file.h"

#include <array>
#include <limits>
#include <set>

#include "core/json_strict.h"

namespace solvane {
namespace {

using json_strict::Kind;
using json_strict::Value;
using json_strict::find;

// ---- placement file -------------------------------------------------------------

template <class T>
struct Field {
    // Pairing a JSON name with a member pointer lets one loop per value type check a value and
    // store it through record.*f.member.
    std::string_view name;
    T PlacementRecord::*member;
};

constexpr std::array<Field<std::uint32_t>, 2> size_fields = {{
    {"width", &PlacementRecord::width},
    {"height", &PlacementRecord::height},
}};
constexpr std::array<Field<std::int32_t>, 4> position_fields = {{
    {"x", &PlacementRecord::x},
    {"y", &PlacementRecord::y},
    {"prev_x", &PlacementRecord::prev_x},
    {"prev_y", &PlacementRecord::prev_y},
}};
constexpr std::array<Field<bool>, 4> flag_fields = {{
    {"maximized", &PlacementRecord::maximized},
    {"visible", &PlacementRecord::visible},
    {"decorated", &PlacementRecord::decorated},
    {"fullscreen", &PlacementRecord::fullscreen},
}};

// Filter for the parser: at level 0 the keys are labels and can be anything, below that a key has
// to be in one of the three tables. A field added to a table is therefore let through here without
// further change.
bool keep_placement_member(std::size_t level, std::string_view key)
{
    if (level == 0) return true;  // every window label
    for (const auto& f : size_fields)
        if (f.name == key) return true;
    for (const auto& f : position_fields)
        if (f.name == key) return true;
    for (const auto& f : flag_fields)
        if (f.name == key) return true;
    return false;
}

// The number as an integer in [low, high]; "-0" counts as 0, a fraction never.
template <class T>
std::optional<T> integer_in_range(const Value* value)
{
    if (value == nullptr) return std::nullopt;
    // Both limits are widened to 64 bits so that the comparisons below neither wrap nor mix signs.
    constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (value->kind == Kind::Unsigned && value->unsigned_integer <= high)
        return static_cast<T>(value->unsigned_integer);
    // For uint32_t low is 0, so this branch passes 0 alone and refuses -5. For int32_t it passes
    // -5 and everything down to -2147483648.
    if (value->kind == Kind::Integer && value->integer >= low && value->integer <= 0)
        return static_cast<T>(value->integer);
    return std::nullopt;
}

std::optional<PlacementRecord> read_record(const Value& value)
{
    if (value.kind != Kind::Object) return std::nullopt;
    PlacementRecord record;
    for (const auto& f : size_fields) {
        // A missing member reaches integer_in_range as null and comes back absent, so missing and
        // out of range end alike.
        auto number = integer_in_range<std::uint32_t>(find(value, f.name));
        if (!number) return std::nullopt;
        record.*f.member = *number;
    }
    for (const auto& f : position_fields) {
        auto number = integer_in_range<std::int32_t>(find(value, f.name));
        if (!number) return std::nullopt;
        record.*f.member = *number;
    }
    for (const auto& f : flag_fields) {
        const Value* flag = find(value, f.name);
        if (flag == nullptr || flag->kind != Kind::Boolean) return std::nullopt;
        record.*f.member = flag->boolean;
    }
    // All ten members have been read by now, so no default of PlacementRecord is left standing in
    // for a missing value.
    return record;
}

// The names must match the tables above: read_record demands each of them, so a field added there
// but not here would make files written by this program unreadable to it.
void append_record(std::string& out, const PlacementRecord& record)
{
    const auto line = [&](std::string_view name, const std::string& value, bool last) {
        out += "    \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    out += "{\n";
    line("width", std::to_string(record.width), false);
    line("height", std::to_string(record.height), false);
    line("x", std::to_string(record.x), false);
    line("y", std::to_string(record.y), false);
    line("prev_x", std::to_string(record.prev_x), false);
    line("prev_y", std::to_string(record.prev_y), false);
    line("maximized", flag(record.maximized), false);
    line("visible", flag(record.visible), false);
    line("decorated", flag(record.decorated), false);
    line("fullscreen", flag(record.fullscreen), true);
    out += "  }";
}

}  // namespace

bool is_untouched(const PlacementRecord& record)
{
    // The default has visible and decorated set, so a record with every flag false does not count
    // as untouched.
    return record == PlacementRecord{};
}

PlacementRecord* find_placement(PlacementMemory& memory, std::string_view label)
{
    for (auto& entry : memory)
        if (entry.label == label) return &entry.record;
    return nullptr;
}

const PlacementRecord* find_placement(const PlacementMemory& memory, std::string_view label)
{
    for (const auto& entry : memory)
        if (entry.label == label) return &entry.record;
    return nullptr;
}

PlacementRecord& placement_for(PlacementMemory& memory, std::string_view label)
{
    if (PlacementRecord* record = find_placement(memory, label)) return *record;
    // Growing the vector can move its entries, so pointers and references obtained earlier from
    // find_placement or placement_for must not be used after this.
    memory.push_back(PlacementEntry{std::string(label), PlacementRecord{}});
    return memory.back().record;
}

std::optional<PlacementMemory> read_placement_file(std::string_view text)
{
    const auto root = json_strict::parse(text, {2, keep_placement_member});
    if (!root || root->kind != Kind::Object) return std::nullopt;
    PlacementMemory memory;
    memory.reserve(root->children.size());
    for (const auto& member : root->children) {
        auto record = read_record(member.value);
        if (!record) return std::nullopt;
        memory.push_back(PlacementEntry{member.key, *record});
    }
    return memory;
}

std::string write_placement_file(const PlacementMemory& memory)
{
    // Labels are compared as written: two labels that differ only in bytes that are
    // not UTF-8 come out alike, and a label twice would make the whole file unusable.
    std::string out = "{";
    std::set<std::string> written;
    for (const auto& entry : memory) {
        std::string label;
        json_strict::append_string(label, entry.label);
        if (written.contains(label)) continue;
        // An empty set also marks the first entry, which takes no comma; the label is therefore
        // inserted only after its record has been appended.
        out += written.empty() ? "\n  " : ",\n  ";
        out += label;
        out += ": ";
        append_record(out, entry.record);
        written.insert(std::move(label));
    }
    out += written.empty() ? "}" : "\n}";
    return out;
}

}  // namespace solvane
