// UTF-8 for the whole core: decoding as the WHATWG Encoding Standard's decoder does
// (each maximal ill-formed subpart becomes one U+FFFD), encoding and validation
// (RFC 3629; table 3-7 of the Unicode standard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

/// One step of decoding: the scalar value at the start of the bytes and how many bytes it took.
struct Step {
    char32_t code_point;
    std::size_t length;  // at least 1
    bool valid;          // false: code_point is U+FFFD for an ill-formed subpart of `length` bytes
};

/// Decodes the start of `bytes`, which must not be empty.
[[nodiscard]] constexpr Step next(std::string_view bytes) noexcept
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t needed = 0;
    char32_t code_point = 0;
    unsigned lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;  // no overlong forms
        if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;  // no overlong forms
        if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        // The offending byte is not part of the subpart: it is read again as a lead byte.
        if (k >= bytes.size()) return {REPLACEMENT, k, false};
        const auto byte = static_cast<unsigned char>(bytes[k]);
        if (byte < lower || byte > upper) return {REPLACEMENT, k, false};
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, needed + 1, true};
}

/// Calls emit(code point) for each scalar value of `bytes`, U+FFFD for each ill-formed
/// subpart, exactly as "UTF-8 decode without BOM" does.
template <class Emit>
void decode(std::string_view bytes, Emit&& emit)
{
    while (!bytes.empty()) {
        const Step step = next(bytes);
        emit(step.code_point);
        bytes.remove_prefix(step.length);
    }
}

/// The scalar values of `bytes`, decoded with replacement.
[[nodiscard]] std::u32string decode(std::string_view bytes);
/// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t code_point);
/// The UTF-8 encoding of scalar values.
[[nodiscard]] std::string encode(std::u32string_view code_points);
/// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;
/// True when every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view bytes) noexcept;

}  // namespace solvane::utf8
