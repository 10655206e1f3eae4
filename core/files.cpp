#include "core/files.h"

#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "core/address.h"
#include "core/utf8.h"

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
    // show as a PDF: they are replaced like control characters.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0xFEFF)
        return true;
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

// The stem cut back, at a character boundary, until stem + suffix + extension fit into
// MAX_FILE_NAME_BYTES; an extension that leaves no room is cut as part of the stem.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view extension)
{
    std::string base(stem);
    if (suffix.size() + extension.size() >= MAX_FILE_NAME_BYTES) {
        base.append(extension);
        extension = {};
    }
    if (base.size() + suffix.size() + extension.size() > MAX_FILE_NAME_BYTES) {
        std::size_t keep = MAX_FILE_NAME_BYTES - suffix.size() - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        base = std::string(trim_blanks_and_full_stops(std::string_view(base).substr(0, keep)));
        if (base.empty()) base = DEFAULT_DOWNLOAD_NAME;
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

std::string download_file_name(std::string_view proposed_path)
{
    const auto decoded = utf8::decode(last_component(proposed_path));
    std::size_t start = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] == U'/' || decoded[i] == U'\\') start = i + 1;
    std::string name;
    name.reserve(decoded.size() - start);
    for (std::size_t i = start; i < decoded.size(); ++i) utf8::append(name, is_forbidden(decoded[i]) ? U'_' : decoded[i]);
    const auto trimmed = trim_blanks_and_full_stops(name);
    if (trimmed.empty()) return std::string(DEFAULT_DOWNLOAD_NAME);
    if (trimmed.size() <= MAX_FILE_NAME_BYTES) return std::string(trimmed);
    // Longer than a file system takes: shortened, keeping its extension.
    const auto [stem, extension] = split_extension(trimmed);
    return fit_name(stem, {}, extension);
}

std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name)
{
    auto candidate = folder / std::string(name);
    if (is_free(candidate)) return candidate;
    // "Bericht.pdf" goes on as "Bericht (2).pdf", shortened where the number would not fit.
    const auto [stem, extension] = split_extension(name);
    for (std::uint64_t n = 2;; ++n) {
        candidate = folder / fit_name(stem, " (" + std::to_string(n) + ")", extension);
        if (is_free(candidate)) return candidate;
    }
}

}  // namespace solvane
