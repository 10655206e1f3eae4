// The protocol side of the browser sign-in: a proof key (RFC 7636, S256) for
// each sign-in, the start and redeem addresses under the sign-in page's path,
// and the checks of a return link against the one pending sign-in.
//
// Nothing here locks, draws random bytes, reads a clock or logs: the caller
// hands in the random bytes and the time, and keeps the pending slot under its
// own lock while it calls take_matching_sign_in.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sha256.h"
#include "core/url.h"

namespace solvane {

/// The scheme of the program's own return links.
inline constexpr std::string_view RETURN_LINK_SCHEME = "solvane";
/// The host of a return link; a non-special scheme keeps its host's case, so it must be written so.
inline constexpr std::string_view RETURN_LINK_HOST = "anmeldung";
/// How long a started sign-in waits for its return link; exactly this long still matches.
inline constexpr std::chrono::seconds SIGN_IN_LIFETIME{600};
/// The number of random bytes a verifier is made of.
inline constexpr std::size_t VERIFIER_RANDOM_BYTES = 32;

/// Whether the start address asks the cockpit to sign the user in again.
enum class Reauthenticate { No, Yes };

/// A sign-in started in the browser that waits for its return link.
struct PendingSignIn {
    std::string verifier;     // 43 characters of base64url
    std::string origin;       // https origin of the sign-in page, i.e. the cockpit
    std::string path_prefix;  // the sign-in page's path without "/login"
    std::chrono::steady_clock::time_point started;

    friend bool operator==(const PendingSignIn&, const PendingSignIn&) = default;
};

/// What starting a sign-in yields: the record to keep and the address to open in the browser.
struct PreparedSignIn {
    PendingSignIn pending;
    Url start_address;
};

/// The two values a well-formed return link carries.
struct ReturnLink {
    std::string cockpit;  // an https origin in normal form
    std::string code;     // 32 to 128 base64url characters
};

/// Base64url (RFC 4648, section 5) without "=" padding.
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);
/// The verifier: base64url of 32 random bytes, 43 characters.
[[nodiscard]] std::string make_verifier(std::span<const std::uint8_t, VERIFIER_RANDOM_BYTES> random_bytes);
/// The S256 challenge: base64url of SHA-256 over the verifier's ASCII, 43 characters.
[[nodiscard]] std::optional<std::string> make_challenge(std::string_view verifier);
/// The sign-in URL's path without its final "/login" ("/auth" for "/auth/login"); absent without it.
[[nodiscard]] std::optional<std::string> sign_in_path_prefix(const Url& sign_in_url);
/// Yes when some query pair is named "reauthenticate" with the value exactly "1".
[[nodiscard]] Reauthenticate wants_reauthentication(const Url& sign_in_url);
/// origin + prefix + "/desktop/start?challenge=C" (+ "&reauthenticate=1"); absent if that does not parse.
[[nodiscard]] std::optional<Url> start_address(std::string_view origin, std::string_view path_prefix,
                                               std::string_view challenge, Reauthenticate reauthenticate);
/// origin + prefix + "/desktop/redeem?code=K&verifier=V"; absent if that does not parse.
[[nodiscard]] std::optional<Url> redeem_address(std::string_view origin, std::string_view path_prefix,
                                                std::string_view code, std::string_view verifier);
/// The form-decoded value of a query parameter that occurs exactly once; absent otherwise.
[[nodiscard]] std::optional<std::string> query_parameter(const Url& url, std::string_view name);
/// 32 to 128 characters, each of A-Z, a-z, 0-9, "-" and "_".
[[nodiscard]] bool is_valid_code(std::string_view code);
/// Starts a sign-in for an https sign-in URL whose path ends with "/login"; absent otherwise.
[[nodiscard]] std::optional<PreparedSignIn> prepare_sign_in(
    const Url& sign_in_url, std::span<const std::uint8_t, VERIFIER_RANDOM_BYTES> random_bytes,
    std::chrono::steady_clock::time_point now);
/// The form checks of a return link; absent when the link is unknown or malformed.
[[nodiscard]] std::optional<ReturnLink> check_return_link(const Url& link);
/// True when a sign-in is pending for the link's cockpit and started at most SIGN_IN_LIFETIME ago.
[[nodiscard]] bool matches_pending(const ReturnLink& link, const std::optional<PendingSignIn>& pending,
                                   std::chrono::steady_clock::time_point now);
/// On a match, the redeem address, and the slot is emptied; otherwise absent and the slot is unchanged.
[[nodiscard]] std::optional<Url> take_matching_sign_in(const ReturnLink& link, std::optional<PendingSignIn>& slot,
                                                       std::chrono::steady_clock::time_point now);

}  // namespace solvane
