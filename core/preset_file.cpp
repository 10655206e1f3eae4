/*
 * Reads the preset's JSON bytes into a Preset or a German phrase saying what is wrong. The bytes
 * pass a UTF-8 check, the strict parser and then a type check for each member, and the first
 * failure ends the reading. Parser errors go through explain, which adds a line and column where
 * the error has a useful position.
 */
#include "core/preset_file.h"

#include <algorithm>
#include <array>

#include "core/json_strict.h"
#include "core/utf8.h"

namespace solvane {

namespace {

using json_strict::Kind;
using json_strict::Value;

std::string quoted(std::string_view name)
{
    return "\u201E" + std::string(name) + "\u201C";
}

// Line and column (from 1) of a byte, as an editor shows them; columns count characters.
std::string where(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // not a continuation byte
    }
    return "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}

std::string explain(std::string_view text, const json_strict::ParseError& error)
{
    using enum json_strict::ParseError::Kind;
    // A member given twice is named by its key instead of a position; a syntax error leaves the
    // switch for the general phrase at the end.
    switch (error.kind) {
    case ByteOrderMark: return "beginnt mit einer Byte-Order-Mark";
    case NulByte: return "enthält ein NUL-Byte (" + where(text, error.offset) + ")";
    case Twice: return "nennt " + quoted(error.key) + " zweimal";
    case Syntax: break;
    }
    return "ist kein gültiges JSON (" + where(text, error.offset) + ")";
}

bool is_preset_member(std::size_t level, std::string_view key)
{
    // The level test keeps a member of the same name inside a nested object from being taken for a
    // preset member.
    return level == 0 && (key == PRESET_COCKPIT || key == PRESET_BUSINESS_FIXED || key == PRESET_AUTOSTART);
}

// A member that is true or false; null and a missing member are absent.
expected<std::optional<bool>, std::string> read_flag(const Value& root, std::string_view name)
{
    // Three outcomes: an error for a wrong type such as 1 or "true", an empty optional for nothing
    // set, or the flag itself.
    const Value* value = json_strict::find(root, name);
    if (!value || value->kind == Kind::Null) return std::optional<bool>{};
    if (value->kind != Kind::Boolean) return unexpected(quoted(name) + " muss true oder false sein");
    return std::optional<bool>{value->boolean};
}

}  // namespace

expected<Preset, std::string> read_preset(std::string_view bytes)
{
    // Checked first, so that where() can count characters by skipping continuation bytes.
    if (!utf8::is_valid(bytes)) return unexpected(std::string("ist kein gültiges UTF-8"));
    auto root = json_strict::parse_or_explain(bytes, {1, is_preset_member});
    if (!root) return unexpected(explain(bytes, root.error()));
    if (root->kind != Kind::Object) return unexpected(std::string("ist kein JSON-Objekt"));

    Preset preset;
    if (const Value* cockpit = json_strict::find(*root, PRESET_COCKPIT)) {
        if (cockpit->kind == Kind::String) {
            preset.cockpit = cockpit->text;
        } else if (cockpit->kind != Kind::Null) {
            return unexpected(quoted(PRESET_COCKPIT) + " muss ein Text sein");
        }
    }
    auto fixed = read_flag(*root, PRESET_BUSINESS_FIXED);
    if (!fixed) return unexpected(fixed.error());
    // A missing flag means not fixed, whereas autostart below stays optional because absent and
    // false differ: absent leaves the choice to the user, false forces it off.
    preset.business_fixed = fixed->value_or(false);
    auto autostart = read_flag(*root, PRESET_AUTOSTART);
    if (!autostart) return unexpected(autostart.error());
    preset.autostart = *autostart;
    return preset;
}

}  // namespace solvane
