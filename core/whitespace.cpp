#include "core/whitespace.h"

#include "core/utf8.h"

namespace solvane {

namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The length of the White_Space character at `pos`, or 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t pos)
{
    const utf8::Step step = utf8::next(text.substr(pos));
    return step.valid && is_white_space(step.code_point) ? step.length : 0;
}

// The length of the White_Space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end)
{
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (white_space_at(text, end - len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = white_space_at(text, begin);
        if (len == 0) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = white_space_before(text, end);
        if (len == 0 || end - len < begin) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

}  // namespace solvane
