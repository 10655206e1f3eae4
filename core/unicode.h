// The Unicode character properties and the normalisation the core needs, from tables that the
// build generates out of the Unicode Character Database (core/unicode_tables.py), so that no
// platform Unicode library is needed and the version is the one named by unicode::version().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::unicode {

/// Bidi_Class values (UAX #9), in the order of the generator's table.
enum class BidiClass : std::uint8_t {
    L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};

/// Joining_Type values (the Unicode Standard, 9.2 Arabic).
enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

/// Canonical_Combining_Class of a Virama.
inline constexpr std::uint8_t kCombiningClassVirama = 9;

/// The Unicode version of the generated tables.
[[nodiscard]] std::string_view version();

[[nodiscard]] BidiClass bidi_class(char32_t cp);
[[nodiscard]] JoiningType joining_type(char32_t cp);
[[nodiscard]] std::uint8_t combining_class(char32_t cp);
/// General_Category M (Mn, Mc or Me).
[[nodiscard]] bool is_mark(char32_t cp);
/// General_Category Z (Zs, Zl or Zp): the blank and the line and paragraph separators.
[[nodiscard]] bool is_separator(char32_t cp);
/// Default_Ignorable_Code_Point: characters a renderer shows as nothing (format controls,
/// variation selectors, fillers such as U+3164).
[[nodiscard]] bool is_default_ignorable(char32_t cp);

/// Normalization Form C (UAX #15). Code points beyond U+10FFFF pass through unchanged.
[[nodiscard]] std::u32string nfc(std::u32string_view text);

}  // namespace solvane::unicode
