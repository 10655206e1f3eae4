#include "core/json.h"

#include <array>
#include <limits>
#include <set>

#include "core/address.h"
#include "core/json_strict.h"
#include "core/url.h"
#include "core/utf8.h"

namespace solvane {
namespace {

using json_strict::Kind;
using json_strict::Value;
using json_strict::find;

// ---- cockpit self-description --------------------------------------------------

constexpr std::array<std::string_view, 7> desktop_info_members = {
    "product", "brand_name", "cockpit_path", "logo_path", "identity_origins", "demo", "minimum_app_version",
};

bool keep_desktop_info_member(std::size_t level, std::string_view key)
{
    if (level != 0) return false;
    for (auto name : desktop_info_members)
        if (name == key) return true;
    return false;
}

// A required string member.
std::optional<std::string> required_string(const Value& object, std::string_view key)
{
    const Value* value = find(object, key);
    if (value == nullptr || value->kind != Kind::String) return std::nullopt;
    return value->text;
}

constexpr std::size_t max_brand_name_bytes = 160;

// ---- placement file -------------------------------------------------------------

template <class T>
struct Field {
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
    constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (value->kind == Kind::Unsigned && value->unsigned_integer <= high)
        return static_cast<T>(value->unsigned_integer);
    if (value->kind == Kind::Integer && value->integer >= low && value->integer <= 0)
        return static_cast<T>(value->integer);
    return std::nullopt;
}

std::optional<PlacementRecord> read_record(const Value& value)
{
    if (value.kind != Kind::Object) return std::nullopt;
    PlacementRecord record;
    for (const auto& f : size_fields) {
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
    return record;
}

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

std::optional<DesktopInfo> decode_desktop_info(std::string_view json)
{
    const auto root = json_strict::parse(json, {2, keep_desktop_info_member});
    if (!root || root->kind != Kind::Object) return std::nullopt;

    DesktopInfo info;
    auto product = required_string(*root, "product");
    auto brand_name = required_string(*root, "brand_name");
    auto cockpit_path = required_string(*root, "cockpit_path");
    auto minimum_app_version = required_string(*root, "minimum_app_version");
    if (!product || !brand_name || !cockpit_path || !minimum_app_version) return std::nullopt;
    info.product = std::move(*product);
    info.brand_name = std::move(*brand_name);
    info.cockpit_path = std::move(*cockpit_path);
    info.minimum_app_version = std::move(*minimum_app_version);

    if (const Value* logo = find(*root, "logo_path")) {
        if (logo->kind == Kind::String) {
            info.logo_path = logo->text;
        } else if (logo->kind != Kind::Null) {
            return std::nullopt;
        }
    }
    if (const Value* origins = find(*root, "identity_origins")) {
        if (origins->kind != Kind::Array) return std::nullopt;
        for (const auto& item : origins->children) {
            if (item.value.kind != Kind::String) return std::nullopt;
            info.identity_origins.push_back(item.value.text);
        }
    }
    if (const Value* demo = find(*root, "demo")) {
        if (demo->kind != Kind::Boolean) return std::nullopt;
        info.demo = demo->boolean;
    }
    return info;
}

bool validate_desktop_info(const DesktopInfo& info)
{
    for (const auto& origin : info.identity_origins)
        if (!is_canonical_https_origin(origin)) return false;
    if (!is_rooted_path(info.cockpit_path)) return false;
    if (info.logo_path && !is_rooted_path(*info.logo_path)) return false;
    if (trim_unicode_whitespace(info.brand_name).empty()) return false;
    if (info.product != PRODUCT_SLUG) return false;
    return info.brand_name.size() <= max_brand_name_bytes;
}

bool is_rooted_path(std::string_view text)
{
    if (text.empty() || text.front() != '/') return false;
    if (text == "/") return true;
    return !text.starts_with("//") && text.find('\\') == std::string_view::npos;
}

bool is_canonical_https_origin(std::string_view text)
{
    const auto url = parse_url(text);
    if (!url) return false;
    const auto origin = https_origin(*url);
    return origin && *origin == text;
}

std::optional<Stored> read_stored(std::string_view bytes)
{
    if (!utf8::is_valid(bytes)) return std::nullopt;
    const auto keep = [](std::size_t level, std::string_view key) { return level == 0 && key == "cockpit"; };
    const auto root = json_strict::parse(bytes, {1, keep});
    if (!root || root->kind != Kind::Object) return std::nullopt;
    Stored stored;
    if (const Value* cockpit = find(*root, "cockpit")) {
        if (cockpit->kind == Kind::String) {
            stored.cockpit = cockpit->text;
        } else if (cockpit->kind != Kind::Null) {
            return std::nullopt;
        }
    }
    return stored;
}

std::string write_stored(const Stored& stored)
{
    std::string out = "{\n  \"cockpit\": ";
    if (stored.cockpit) {
        json_strict::append_string(out, *stored.cockpit);
    } else {
        out += "null";
    }
    out += "\n}";
    return out;
}

bool is_untouched(const PlacementRecord& record)
{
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
