// UTS #46 (Unicode IDNA Compatibility Processing) as the URL Standard's domain to ASCII uses
// it, and Punycode (RFC 3492). The mapping table is core/idna_tables.inc, generated from the
// Unicode Consortium's IdnaMappingTable.txt by core/idna_tables.py; normalisation, bidi
// classes, joining types and combining classes come from core/unicode.h.
#include "core/idna.h"

#include "core/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace solvane::idna {
namespace {

// The kinds of range in the table, after folding the statuses for UseSTD3ASCIIRules=false
// and nontransitional processing (see core/idna_tables.py for the layout).
enum Kind : std::uint8_t { kValid, kIgnored, kDisallowed, kMappedDelta, kMappedSequence, kAlternating };

struct MappingRange {
    char32_t first;
    Kind kind;
    std::int32_t value;
};

#include "idna_tables.inc"

enum class Status : std::uint8_t { Valid, Ignored, Mapped, Disallowed };

// UTS #46, 5 IDNA Mapping Table: a code point's status and, when mapped, what it maps to.
struct Entry {
    Status status = Status::Valid;
    char32_t single = 0;             // a mapping to one code point
    std::u32string_view sequence;    // a mapping to several (or when `single` is 0)
};

Entry look_up(char32_t cp)
{
    const auto* it = std::upper_bound(std::begin(kRanges), std::end(kRanges), cp,
                                      [](char32_t value, const MappingRange& r) { return value < r.first; });
    const MappingRange& range = *(it - 1);  // kRanges starts at U+0000
    const auto value = static_cast<std::uint32_t>(range.value);
    switch (range.kind) {
    case kValid: return {Status::Valid, 0, {}};
    case kIgnored: return {Status::Ignored, 0, {}};
    case kDisallowed: return {Status::Disallowed, 0, {}};
    case kMappedDelta:
        return {Status::Mapped, static_cast<char32_t>(static_cast<std::int64_t>(cp) + range.value), {}};
    case kMappedSequence: return {Status::Mapped, 0, std::u32string_view(kMappingData + (value >> 8), value & 0xFF)};
    case kAlternating:
        if ((cp - range.first) % 2 == 0) return {Status::Mapped, cp + 1, {}};
        return {Status::Valid, 0, {}};
    }
    return {Status::Disallowed, 0, {}};
}

bool is_ascii(std::u32string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

std::u32string nfc(std::u32string_view s)
{
    if (is_ascii(s)) return std::u32string(s);
    return unicode::nfc(s);
}

// ---------------------------------------------------------------------------------------
// Punycode (RFC 3492)

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

// RFC 3492, 6.1: bias adaptation.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first)
{
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    if (k <= bias) return kTmin;
    if (k >= bias + kTmax) return kTmax;
    return k - bias;
}

char encode_digit(std::uint32_t d)
{
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t decode_digit(char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    return kBase;
}

// ---------------------------------------------------------------------------------------
// UTS #46, 4.1 Validity Criteria, and the rules it points to

using unicode::BidiClass;
using unicode::JoiningType;

bool is_virama(char32_t cp)
{
    return unicode::combining_class(cp) == unicode::kCombiningClassVirama;
}

// RFC 5892, Appendix A.1 and A.2: the ContextJ rules for ZERO WIDTH NON-JOINER and JOINER.
bool context_j_holds(std::u32string_view label, std::size_t i)
{
    if (i > 0 && is_virama(label[i - 1])) return true;
    if (label[i] == 0x200D) return false;
    // U+200C: (Joining_Type:{L,D})(Joining_Type:T)* U+200C (Joining_Type:T)*(Joining_Type:{R,D})
    bool left = false;
    for (std::size_t j = i; j-- > 0;) {
        const JoiningType type = unicode::joining_type(label[j]);
        if (type == JoiningType::T) continue;
        left = type == JoiningType::L || type == JoiningType::D;
        break;
    }
    if (!left) return false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
        const JoiningType type = unicode::joining_type(label[j]);
        if (type == JoiningType::T) continue;
        return type == JoiningType::R || type == JoiningType::D;
    }
    return false;
}

// UTS #46, 4.1, with CheckHyphens=false, CheckJoiners=true and nontransitional processing.
// The bidi rule (criterion 8) needs the whole domain and is checked separately.
bool meets_validity_criteria(std::u32string_view label, bool check_nfc)
{
    if (label.empty()) return true;
    // 1. The label must be in Unicode Normalization Form C.
    if (check_nfc) {
        if (nfc(label) != label) return false;
    }
    // 4. Without CheckHyphens, the label must not begin with "xn--".
    if (label.size() >= 4 && label.substr(0, 4) == U"xn--") return false;
    // 6. The label must not begin with a combining mark.
    if (unicode::is_mark(label[0])) return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t cp = label[i];
        // 5. The label must not contain a U+002E FULL STOP.
        if (cp == U'.') return false;
        // 7. Each code point must be valid or a deviation (both fold to valid here).
        if (look_up(cp).status != Status::Valid) return false;
        // 8. CheckJoiners: the ContextJ rules of RFC 5892, Appendix A.
        if ((cp == 0x200C || cp == 0x200D) && !context_j_holds(label, i)) return false;
    }
    return true;
}

bool is_rtl_class(BidiClass bidi)
{
    return bidi == BidiClass::R || bidi == BidiClass::AL || bidi == BidiClass::AN;
}

// RFC 5893, Section 2: the six conditions of the Bidi Rule for one label.
bool meets_bidi_rule(std::u32string_view label)
{
    if (label.empty()) return true;
    const BidiClass first = unicode::bidi_class(label[0]);
    // 1. The first character must have the bidi property L, R or AL.
    const bool rtl = first == BidiClass::R || first == BidiClass::AL;
    if (!rtl && first != BidiClass::L) return false;
    bool has_en = false, has_an = false;
    std::optional<BidiClass> last;  // the last bidi class that is not NSM
    for (const char32_t cp : label) {
        const BidiClass bidi = unicode::bidi_class(cp);
        switch (bidi) {
        case BidiClass::EN: has_en = true; break;
        case BidiClass::AN: has_an = true; break;
        default: break;
        }
        if (rtl) {
            // 2. In an RTL label only R, AL, AN, EN, ES, CS, ET, ON, BN and NSM are allowed.
            switch (bidi) {
            case BidiClass::R: case BidiClass::AL: case BidiClass::AN: case BidiClass::EN: case BidiClass::ES:
            case BidiClass::CS: case BidiClass::ET: case BidiClass::ON: case BidiClass::BN: case BidiClass::NSM:
                break;
            default: return false;
            }
        } else {
            // 5. In an LTR label only L, EN, ES, CS, ET, ON, BN and NSM are allowed.
            switch (bidi) {
            case BidiClass::L: case BidiClass::EN: case BidiClass::ES: case BidiClass::CS: case BidiClass::ET:
            case BidiClass::ON: case BidiClass::BN: case BidiClass::NSM:
                break;
            default: return false;
            }
        }
        if (bidi != BidiClass::NSM) last = bidi;
    }
    if (rtl) {
        // 3. The label ends with R, AL, EN or AN, followed by zero or more NSM.
        if (last != BidiClass::R && last != BidiClass::AL && last != BidiClass::EN && last != BidiClass::AN) return false;
        // 4. EN and AN must not both be present.
        return !(has_en && has_an);
    }
    // 6. The label ends with L or EN, followed by zero or more NSM.
    return last == BidiClass::L || last == BidiClass::EN;
}

}  // namespace

std::string_view table_version()
{
    return kTableVersion;
}

// RFC 3492, 6.3: the encoding procedure.
std::optional<std::string> punycode_encode(std::u32string_view input)
{
    std::string output;
    for (const char32_t c : input)
        if (c < 0x80) output += static_cast<char>(c);
    const auto basic = static_cast<std::uint32_t>(output.size());
    std::uint32_t handled = basic;
    if (basic > 0) output += '-';
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    while (handled < input.size()) {
        std::uint32_t m = kMaxInt;
        for (const char32_t c : input)
            if (c >= n && c < m) m = c;
        if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (const char32_t c : input) {
            if (c < n && ++delta == 0) return std::nullopt;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t = threshold(k, bias);
                    if (q < t) break;
                    output += encode_digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                output += encode_digit(q);
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return output;
}

// RFC 3492, 6.2: the decoding procedure.
std::optional<std::u32string> punycode_decode(std::string_view input)
{
    std::u32string output;
    const std::size_t delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            const auto c = static_cast<unsigned char>(input[j]);
            if (c >= 0x80) return std::nullopt;
            output += static_cast<char32_t>(c);
        }
        in = delimiter + 1;
    }
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return std::nullopt;
            const std::uint32_t digit = decode_digit(input[in++]);
            if (digit >= kBase) return std::nullopt;
            if (digit > (kMaxInt - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return std::nullopt;
            w *= kBase - t;
        }
        const auto points = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMaxInt - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

// UTS #46, 4 Processing and 4.2 ToASCII. With the URL Standard's flags every recorded
// error makes ToASCII fail, so the steps return as soon as one is recorded.
std::optional<std::string> to_ascii(std::u32string_view domain)
{
    // 4, step 1 (Map): ignored code points are removed, mapped ones replaced; valid,
    // deviation and disallowed ones stay (disallowed ones fail the validity criteria).
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (const char32_t cp : domain) {
        const Entry entry = look_up(cp);
        switch (entry.status) {
        case Status::Ignored: break;
        case Status::Mapped:
            if (entry.single != 0)
                mapped += entry.single;
            else
                mapped += entry.sequence;
            break;
        default: mapped += cp; break;
        }
    }
    // Step 2 (Normalize): Unicode Normalization Form C.
    const std::u32string normalized = nfc(mapped);

    // Steps 3 and 4 (Break, Convert/Validate).
    std::u32string labels;  // the processed labels, joined by U+002E again
    std::size_t start = 0;
    const std::u32string_view text = normalized;
    bool bidi_domain = false;
    while (true) {
        const std::size_t dot = text.find(U'.', start);
        const std::u32string_view label = text.substr(start, dot == std::u32string_view::npos ? dot : dot - start);
        if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
            if (!is_ascii(label)) return std::nullopt;
            std::string encoded(label.size() - 4, '\0');
            std::transform(label.begin() + 4, label.end(), encoded.begin(),
                           [](char32_t c) { return static_cast<char>(c); });
            auto decoded = punycode_decode(encoded);
            if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
            if (!meets_validity_criteria(*decoded, true)) return std::nullopt;
            labels += *decoded;
        } else {
            if (!meets_validity_criteria(label, false)) return std::nullopt;
            labels += label;
        }
        if (dot == std::u32string_view::npos) break;
        labels += U'.';
        start = dot + 1;
    }
    for (const char32_t cp : labels)
        if (cp >= 0x80 && is_rtl_class(unicode::bidi_class(cp))) bidi_domain = true;

    // 4.2 ToASCII, step 3: labels with non-ASCII code points become "xn--" + Punycode.
    std::string output;
    output.reserve(labels.size() + 8);
    const std::u32string_view all = labels;
    start = 0;
    while (true) {
        const std::size_t dot = all.find(U'.', start);
        const std::u32string_view label = all.substr(start, dot == std::u32string_view::npos ? dot : dot - start);
        // Criterion 8, CheckBidi: in a bidi domain name every label meets the Bidi Rule.
        if (bidi_domain && !meets_bidi_rule(label)) return std::nullopt;
        if (is_ascii(label)) {
            for (const char32_t c : label) output += static_cast<char>(c);
        } else {
            auto encoded = punycode_encode(label);
            if (!encoded) return std::nullopt;
            output += "xn--";
            output += *encoded;
        }
        if (dot == std::u32string_view::npos) break;
        output += '.';
        start = dot + 1;
    }
    return output;
}

}  // namespace solvane::idna
