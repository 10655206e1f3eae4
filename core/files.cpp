#include "core/files.h"

#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "core/utf8.h"
#include "core/whitespace.h"

namespace solvane {
namespace {

// The last component of a path: trailing separators and "." segments do not
// count, and a path that ends in ".." (or is a bare root) has none.
std::string_view last_component(std::string_view path)
{
    std::string_view last;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const auto segment = path.substr(begin, end - begin);
        if (!segment.empty() && segment != ".") last = segment;
        begin = end + 1;
    }
    return last == ".." ? std::string_view{} : last;
}

bool is_forbidden(char32_t c)
{
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // Bidirectional and zero-width format characters would let "Rechnung\u202Efdp.sh"
    // show as a PDF; characters that show as nothing or as a blank (U+3164, U+2028, U+00A0)
    // hide what a name holds or where it ends: all are replaced like control characters.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0xFEFF)
        return true;
    if (c != U' ' && (unicode::is_separator(c) || unicode::is_default_ignorable(c))) return true;
    switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'|': case U'?': case U'*': return true;
    default: return false;
    }
}

// Blanks and full stops at either end make names that file managers hide or
// that some systems silently shorten; strip them until neither end has any.
std::string_view trim_blanks_and_full_stops(std::string_view name)
{
    for (;;) {
        const auto before = name.size();
        name = trim_unicode_whitespace(name);
        while (!name.empty() && name.front() == '.') name.remove_prefix(1);
        while (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.size() == before) return name;
    }
}

[[nodiscard]] std::size_t units_of(char32_t c, NameUnit unit)
{
    if (unit == NameUnit::Utf16Units) return c > 0xFFFF ? 2 : 1;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

[[nodiscard]] std::size_t name_length(std::string_view name, NameUnit unit)
{
    if (unit == NameUnit::Utf8Bytes) return name.size();
    std::size_t length = 0;
    utf8::decode(name, [&length, unit](char32_t c) { length += units_of(c, unit); });
    return length;
}

// The longest start of `text` that ends at a character boundary and measures at most `budget`.
[[nodiscard]] std::string_view prefix_within(std::string_view text, std::size_t budget, NameUnit unit)
{
    std::size_t bytes = 0;
    while (bytes < text.size()) {
        const auto step = utf8::next(text.substr(bytes));
        const std::size_t units = units_of(step.code_point, unit);
        if (units > budget) break;
        budget -= units;
        bytes += step.length;
    }
    return text.substr(0, bytes);
}

// The stem cut back, at a character boundary, until stem + suffix + extension fit into the
// limit; an extension that leaves no room is cut as part of the stem.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view extension, FileNameLimit limit)
{
    std::string base(stem);
    if (name_length(suffix, limit.unit) + name_length(extension, limit.unit) >= limit.max) {
        base.append(extension);
        extension = {};
    }
    const std::size_t fixed = name_length(suffix, limit.unit) + name_length(extension, limit.unit);
    if (name_length(base, limit.unit) + fixed > limit.max) {
        auto cut = std::string(trim_blanks_and_full_stops(prefix_within(base, limit.max - fixed, limit.unit)));
        if (cut.empty() && !extension.empty()) {
            // No room for the stem beside a long extension ("é." and 253 letters): the
            // extension is cut as part of the name rather than dropped for the default name.
            base.append(extension);
            extension = {};
            cut = std::string(trim_blanks_and_full_stops(
                prefix_within(base, limit.max - name_length(suffix, limit.unit), limit.unit)));
        }
        // The default name fits too: cut like any other where the suffix leaves less room.
        if (cut.empty())
            cut = std::string(prefix_within(DEFAULT_DOWNLOAD_NAME, limit.max - name_length(suffix, limit.unit) -
                                                                       name_length(extension, limit.unit),
                                            limit.unit));
        base = std::move(cut);
    }
    base.append(suffix).append(extension);
    return base;
}

// "Bericht.pdf" has the extension ".pdf"; ".bashrc" and "Liste" have none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

bool is_free(const std::filesystem::path& path)
{
    // Anything we cannot query counts as free; a dangling symbolic link is an entry and so is taken.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return error || status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path path_of_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string download_file_name(std::string_view proposed_path, FileNameLimit limit)
{
    const auto decoded = utf8::decode(last_component(proposed_path));
    std::size_t start = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] == U'/' || decoded[i] == U'\\') start = i + 1;
    std::string raw;
    for (std::size_t i = start; i < decoded.size(); ++i) utf8::append(raw, decoded[i]);
    // Blanks at the ends go before the replacement, which would turn the wider ones into "_".
    std::string name;
    name.reserve(raw.size());
    utf8::decode(trim_blanks_and_full_stops(raw), [&name](char32_t c) { utf8::append(name, is_forbidden(c) ? U'_' : c); });
    const auto trimmed = trim_blanks_and_full_stops(name);
    if (trimmed.empty()) return std::string(DEFAULT_DOWNLOAD_NAME);
    if (name_length(trimmed, limit.unit) <= limit.max) return std::string(trimmed);
    // Longer than the file system takes: shortened, keeping its extension.
    const auto [stem, extension] = split_extension(trimmed);
    return fit_name(stem, {}, extension, limit);
}

std::string numbered_name(std::string_view name, std::uint64_t n, FileNameLimit limit)
{
    // "Bericht.pdf" goes on as "Bericht (2).pdf", shortened where the number would not fit.
    const auto [stem, extension] = split_extension(name);
    return fit_name(stem, " (" + std::to_string(n) + ")", extension, limit);
}

std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name, FileNameLimit limit)
{
    auto candidate = folder / path_of_utf8(name);
    if (is_free(candidate)) return candidate;
    for (std::uint64_t n = 2;; ++n) {
        candidate = folder / path_of_utf8(numbered_name(name, n, limit));
        if (is_free(candidate)) return candidate;
    }
}

}  // namespace solvane
