#include "core/files.h"

#include <cstdint>
#include <system_error>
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
    return trimmed.empty() ? std::string(DEFAULT_DOWNLOAD_NAME) : std::string(trimmed);
}

std::filesystem::path find_free_path(const std::filesystem::path& folder, std::string_view name)
{
    auto candidate = folder / std::string(name);
    if (is_free(candidate)) return candidate;
    // "Bericht.pdf" goes on as "Bericht (2).pdf"; ".bashrc" and "Liste" have no extension.
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const auto stem = has_extension ? name.substr(0, dot) : name;
    const auto extension = has_extension ? name.substr(dot) : std::string_view{};
    for (std::uint64_t n = 2;; ++n) {
        std::string next(stem);
        next.append(" (").append(std::to_string(n)).append(")").append(extension);
        candidate = folder / next;
        if (is_free(candidate)) return candidate;
    }
}

}  // namespace solvane
