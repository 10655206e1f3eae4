// Internal to the URL parser: UTS #46 processing for the URL Standard's domain to ASCII,
// and Punycode (RFC 3492). Not part of the core library's public interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::idna {

/// UTS #46 ToASCII with the URL Standard's non-strict flags (CheckHyphens=false,
/// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
/// VerifyDnsLength=false, IgnoreInvalidPunycode=false). Absent when an error was recorded.
[[nodiscard]] std::optional<std::string> to_ascii(std::u32string_view domain);

/// Punycode encoding of a label (RFC 3492, 6.3), without the "xn--" prefix.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view label);
/// Punycode decoding (RFC 3492, 6.2) of the part after "xn--". Fails on bad digits,
/// overflow and results that are not scalar values.
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view encoded);

/// The version of the UTS #46 mapping table built in.
[[nodiscard]] std::string_view table_version();

}  // namespace solvane::idna
