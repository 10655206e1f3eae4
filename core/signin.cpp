/*
 * Builds and checks the messages of a browser sign-in. prepare_sign_in derives a verifier from the
 * caller's random bytes, puts only its hash into the start address and returns the verifier in the
 * record to keep. When a link comes back, check_return_link tests its form, and
 * take_matching_sign_in compares it with the pending record and builds the redeem address, which
 * carries the verifier. Failures come back as absent values, without a reason.
 */
#include "core/signin.h"

#include <algorithm>
#include <utility>

#include "core/address.h"

namespace solvane {

std::string base64url_encode(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Exact length without padding: 32 bytes give (128 + 2) / 3 = 43 characters, from ten full
    // groups and a rest of two bytes.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two bytes left: two or three characters, and no padding.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // The rest sits in the high bits as in a full group, with zeros below. A single byte 0xFF
        // becomes 0xFF0000, whose top two sextets are 63 and 48, giving "_w".
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string make_verifier(std::span<const std::uint8_t, VERIFIER_RANDOM_BYTES> random_bytes)
{
    return base64url_encode(random_bytes);
}

std::optional<std::string> make_challenge(std::string_view verifier)
{
    // Hashes the verifier's characters, not the random bytes behind them, because the redeem
    // address later carries those characters.
    const auto digest = sha256(verifier);
    if (!digest) return std::nullopt;
    return base64url_encode(*digest);
}

std::optional<std::string> sign_in_path_prefix(const Url& sign_in_url)
{
    constexpr std::string_view suffix = "/login";
    const auto path = sign_in_url.path();
    // "/login" itself gives an empty prefix, which is present and valid; "/login/" gives none,
    // since the match is on the exact ending.
    if (!path.ends_with(suffix)) return std::nullopt;
    return std::string(path.substr(0, path.size() - suffix.size()));
}

Reauthenticate wants_reauthentication(const Url& sign_in_url)
{
    const auto query = sign_in_url.query();
    if (!query) return Reauthenticate::No;
    // Only the exact value "1" asks for it; "true", "yes" or "" do not.
    for (const auto& [name, value] : parse_form(*query))
        if (name == "reauthenticate" && value == "1") return Reauthenticate::Yes;
    return Reauthenticate::No;
}

namespace {

std::optional<Url> address_with_query(std::string_view origin, std::string_view path_prefix,
                                      std::string_view endpoint, const FormPairs& pairs)
{
    std::string text;
    text.reserve(origin.size() + path_prefix.size() + endpoint.size());
    text.append(origin).append(path_prefix).append(endpoint);
    // Only the origin and path are parsed as text. The values are added afterwards through
    // serialize_form, so characters in a code or verifier cannot alter the path or add parameters.
    auto url = parse_url(text);
    if (!url) return std::nullopt;
    url->set_query(serialize_form(pairs));
    return url;
}

}  // namespace

std::optional<Url> start_address(std::string_view origin, std::string_view path_prefix, std::string_view challenge,
                                 Reauthenticate reauthenticate)
{
    FormPairs pairs{{"challenge", std::string(challenge)}};
    if (reauthenticate == Reauthenticate::Yes) pairs.emplace_back("reauthenticate", "1");
    return address_with_query(origin, path_prefix, "/desktop/start", pairs);
}

std::optional<Url> redeem_address(std::string_view origin, std::string_view path_prefix, std::string_view code,
                                  std::string_view verifier)
{
    return address_with_query(origin, path_prefix, "/desktop/redeem",
                              {{"code", std::string(code)}, {"verifier", std::string(verifier)}});
}

std::optional<std::string> query_parameter(const Url& url, std::string_view name)
{
    const auto query = url.query();
    if (!query) return std::nullopt;
    std::optional<std::string> found;
    // A parameter given twice counts as missing: which of the two was meant is unknowable.
    for (auto& [key, value] : parse_form(*query)) {
        if (key != name) continue;
        // Absent even when both values are equal; a single parameter with an empty value is found
        // and returned as an empty string.
        if (found) return std::nullopt;
        found = std::move(value);
    }
    return found;
}

bool is_valid_code(std::string_view code)
{
    // Both bounds are inclusive. The length is counted in bytes, which equals characters here
    // because the test below admits ASCII only.
    if (code.size() < 32 || code.size() > 128) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::optional<PreparedSignIn> prepare_sign_in(const Url& sign_in_url,
                                              std::span<const std::uint8_t, VERIFIER_RANDOM_BYTES> random_bytes,
                                              std::chrono::steady_clock::time_point now)
{
    auto origin = https_origin(sign_in_url);
    auto prefix = sign_in_path_prefix(sign_in_url);
    // An empty prefix is still a present optional, so a sign-in page directly at "/login" gets
    // past this test.
    if (!origin || !prefix) return std::nullopt;
    auto verifier = make_verifier(random_bytes);
    const auto challenge = make_challenge(verifier);
    if (!challenge) return std::nullopt;
    auto address = start_address(*origin, *prefix, *challenge, wants_reauthentication(sign_in_url));
    if (!address) return std::nullopt;
    // The verifier is moved only now, after the challenge has been computed from it. The time is
    // stored as given and is what matches_pending later measures from.
    return PreparedSignIn{
        PendingSignIn{std::move(verifier), std::move(*origin), std::move(*prefix), now},
        std::move(*address),
    };
}

std::optional<ReturnLink> check_return_link(const Url& link)
{
    // The scheme comes lower-cased from the parser, but the host of a non-special
    // scheme keeps its case, so "Anmeldung" is a different host here.
    if (link.scheme() != RETURN_LINK_SCHEME || !link.has_host() || link.host() != RETURN_LINK_HOST)
        return std::nullopt;
    auto cockpit = query_parameter(link, "cockpit");
    auto code = query_parameter(link, "code");
    if (!cockpit || !code) return std::nullopt;
    // The cockpit must be written exactly as we write origins: no path, no
    // trailing "/", lower-case host, no default port.
    const auto cockpit_url = parse_url(*cockpit);
    if (!cockpit_url) return std::nullopt;
    const auto origin = https_origin(*cockpit_url);
    // matches_pending compares origins as plain strings, so another spelling of the same origin is
    // refused here instead of failing to match there.
    if (!origin || *origin != *cockpit) return std::nullopt;
    if (!is_valid_code(*code)) return std::nullopt;
    return ReturnLink{std::move(*cockpit), std::move(*code)};
}

bool matches_pending(const ReturnLink& link, const std::optional<PendingSignIn>& pending,
                     std::chrono::steady_clock::time_point now)
{
    // The test for a pending record comes first, since the later parts read through it. With a
    // lifetime of 600 seconds, a link after exactly 600 seconds matches and one after 601 does
    // not.
    return pending && pending->origin == link.cockpit && now - pending->started <= SIGN_IN_LIFETIME;
}

std::optional<Url> take_matching_sign_in(const ReturnLink& link, std::optional<PendingSignIn>& slot,
                                         std::chrono::steady_clock::time_point now)
{
    // A late or foreign link leaves the pending sign-in alone: only a new start replaces it.
    if (!matches_pending(link, slot, now)) return std::nullopt;
    // Built before the slot is emptied, because the arguments refer to strings inside it. Should
    // the address not parse, the return below leaves the sign-in pending.
    auto address = redeem_address(slot->origin, slot->path_prefix, link.code, slot->verifier);
    if (!address) return std::nullopt;
    slot.reset();  // a matched sign-in is used once
    return address;
}

}  // namespace solvane
