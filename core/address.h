// Turning what the user types into the canonical cockpit address, and the
// https origin by which the program names and compares web origins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/url.h"
#include "core/whitespace.h"

namespace solvane {

/// The service's parent domain under which every cockpit lives.
inline constexpr std::string_view SERVICE_DOMAIN = "solvane.de";

/// The ways an input is refused.
enum class AddressError { Empty, Invalid, NotHttps, NotService };

/// The German sentence the setup page shows for a refusal.
[[nodiscard]] std::string_view message(AddressError error);

/// A cockpit address, and the invitation link when the input was one.
struct ParsedAddress {
    Url address;
    std::optional<Url> link;
};

/// Input text to the cockpit address, or the first rule it breaks.
[[nodiscard]] expected<ParsedAddress, AddressError> parse_address(std::string_view input);
/// 1 to 63 bytes of a-z, 0-9 and "-", not beginning or ending with "-".
[[nodiscard]] bool is_dns_label(std::string_view text);
/// "https://" + label + "." + SERVICE_DOMAIN + "/"; the label must satisfy is_dns_label.
[[nodiscard]] Url address_for_label(std::string_view label);
/// "https://" + host (+ ":" + port) of an https URL with a host; absent otherwise.
[[nodiscard]] std::optional<std::string> https_origin(const Url& url);

}  // namespace solvane
