/*
 * Reads the cockpit's self-description and the settings record from JSON, and writes the latter
 * back. Both readers give json_strict::parse a depth and a member filter, then check the kinds of
 * what was kept. A repeated kept member fails the parse; dropped members may repeat. Decoding
 * settles presence and type only, so a DesktopInfo must still pass validate_desktop_info, which
 * judges its values.
 */
#include "core/json.h"

#include <array>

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
    // Nested members are dropped even under a listed name: in {"demo": {"product": 1}} the inner
    // product is not kept.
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

}  // namespace

std::optional<DesktopInfo> decode_desktop_info(std::string_view json)
{
    // Depth 2 opens the root and the identity_origins array. An object inside that array is kept
    // without its content but with its kind, so the string check below refuses it.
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

    // Null counts as no logo, whereas demo and identity_origins may be left out but fail their
    // type checks when null.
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
    // Counts UTF-8 bytes, blanks at the ends included: 80 two-byte letters fit, 81 do not.
    return info.brand_name.size() <= max_brand_name_bytes;
}

bool is_rooted_path(std::string_view text)
{
    if (text.empty() || text.front() != '/') return false;
    if (text == "/") return true;
    // URL parsers take what follows "//" as a host and, for https, read a backslash as a slash, so
    // either could lead to another origin.
    return !text.starts_with("//") && text.find('\\') == std::string_view::npos;
}

bool is_canonical_https_origin(std::string_view text)
{
    const auto url = parse_url(text);
    if (!url) return false;
    const auto origin = https_origin(*url);
    // A trailing slash or an upper-case host parses but differs from the serialized origin, so it
    // is refused.
    return origin && *origin == text;
}

std::optional<Stored> read_stored(std::string_view bytes)
{
    if (!utf8::is_valid(bytes)) return std::nullopt;
    const auto keep = [](std::size_t level, std::string_view key) { return level == 0 && key == "cockpit"; };
    // Depth 1 opens the root alone; an array or object under "cockpit" still shows its kind and is
    // refused below.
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
        // Invalid UTF-8 is written as U+FFFD, so such a text reads back changed.
        json_strict::append_string(out, *stored.cockpit);
    } else {
        out += "null";
    }
    out += "\n}";
    return out;
}

}  // namespace solvane
