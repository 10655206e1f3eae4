// Lookups in the generated Unicode tables and NFC after UAX #15: canonical decomposition
// (Hangul algorithmically), canonical ordering, then canonical composition.
#include "core/unicode.h"

#include <algorithm>
#include <iterator>

namespace solvane::unicode {
namespace {

struct PropertyRange {
    char32_t first;
    std::uint8_t bidi;
    std::uint8_t joining;
    std::uint8_t ccc;
    std::uint8_t flags;
};

constexpr std::uint8_t kMark = 1, kSeparator = 2, kDefaultIgnorable = 4;

struct Decomposition {
    char32_t code_point;
    std::uint16_t offset;
    std::uint8_t length;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

#include "unicode_tables.inc"

// The Unicode Standard, 3.12 Conjoining Jamo Behavior.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

const PropertyRange& properties(char32_t cp)
{
    if (cp > 0x10FFFF) cp = 0x10FFFF;  // a noncharacter: the defaults
    const auto* it = std::upper_bound(std::begin(kPropertyRanges), std::end(kPropertyRanges), cp,
                                      [](char32_t value, const PropertyRange& r) { return value < r.first; });
    return *(it - 1);
}

void decompose(char32_t cp, std::u32string& out)
{
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const char32_t index = cp - kSBase;
        out += kLBase + index / kNCount;
        out += kVBase + (index % kNCount) / kTCount;
        if (index % kTCount != 0) out += kTBase + index % kTCount;
        return;
    }
    const auto* it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), cp,
                                      [](const Decomposition& d, char32_t value) { return d.code_point < value; });
    if (it != std::end(kDecompositions) && it->code_point == cp)
        out.append(kDecompositionData + it->offset, it->length);
    else
        out += cp;
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second)
{
    if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
        return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
    if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
        second < kTBase + kTCount)
        return first + (second - kTBase);
    const auto* it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), std::pair{first, second},
                                      [](const Composition& c, const std::pair<char32_t, char32_t>& key) {
                                          return c.first != key.first ? c.first < key.first : c.second < key.second;
                                      });
    if (it != std::end(kCompositions) && it->first == first && it->second == second) return it->composite;
    return 0;
}

}  // namespace

std::string_view version()
{
    return kUnicodeVersion;
}

BidiClass bidi_class(char32_t cp)
{
    return static_cast<BidiClass>(properties(cp).bidi);
}

JoiningType joining_type(char32_t cp)
{
    return static_cast<JoiningType>(properties(cp).joining);
}

std::uint8_t combining_class(char32_t cp)
{
    return properties(cp).ccc;
}

bool is_mark(char32_t cp)
{
    return (properties(cp).flags & kMark) != 0;
}

bool is_separator(char32_t cp)
{
    return (properties(cp).flags & kSeparator) != 0;
}

bool is_default_ignorable(char32_t cp)
{
    return (properties(cp).flags & kDefaultIgnorable) != 0;
}

std::u32string nfc(std::u32string_view text)
{
    std::u32string s;
    s.reserve(text.size());
    for (const char32_t cp : text) decompose(cp, s);

    // Canonical ordering: a stable sort of each run of non-starters by combining class.
    for (std::size_t i = 1; i < s.size(); ++i) {
        const std::uint8_t cc = combining_class(s[i]);
        if (cc == 0) continue;
        std::size_t j = i;
        while (j > 0 && combining_class(s[j - 1]) > cc) {
            std::swap(s[j - 1], s[j]);
            --j;
        }
    }

    // Canonical composition: each character joins the last starter unless it is blocked,
    // that is, unless a character between them has a class of zero or of at least its own.
    if (s.empty()) return s;
    std::size_t starter = 0;
    bool have_starter = combining_class(s[0]) == 0;
    int last_class = 0;  // the class of the last character kept after the starter
    std::size_t out = 1;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char32_t cp = s[i];
        const int cc = combining_class(cp);
        const bool blocked = last_class != 0 ? last_class >= cc : out != starter + 1;
        if (have_starter && !blocked) {
            if (const char32_t composite = compose(s[starter], cp); composite != 0) {
                s[starter] = composite;
                continue;
            }
        }
        if (cc == 0) {
            starter = out;
            have_starter = true;
        }
        last_class = cc;
        s[out++] = cp;
    }
    s.resize(out);
    return s;
}

}  // namespace solvane::unicode
