/*
 * Checks signing in with a proof key, from random bytes to the redeem address. prepare_sign_in
 * yields a start address carrying the challenge and a PendingSignIn keeping the verifier;
 * check_return_link reduces an incoming link to cockpit and code; take_matching_sign_in joins the
 * two and empties the slot. Random bytes and times are passed in, so results are fixed and no test
 * waits; the Linux clock test alone reads real time.
 */
#include "core/signin.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <time.h>

#include <gtest/gtest.h>

#include "core/address.h"

namespace solvane {
namespace {

using namespace std::chrono_literals;
using Clock = SignInClock;

// The random octets and results of RFC 7636, appendix B.
constexpr std::array<std::uint8_t, 32> rfc_bytes{116, 24,  223, 180, 151, 153, 224, 37, 79,  250, 96,
                                                 125, 216, 173, 187, 186, 22,  212, 37, 77,  105, 214,
                                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
// 32 octets are 256 bits, which at 6 bits a character need 43 characters without padding. The
// challenge is as long because it encodes a SHA-256 digest, again 32 octets.
constexpr std::string_view rfc_verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view rfc_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

const std::string domain(SERVICE_DOMAIN);
// Has to stay below domain: strings at namespace scope are initialised in the order of their
// definition. It has no trailing slash, the form in which a pending sign-in keeps its origin.
const std::string cockpit = "https://meinbetrieb." + domain;
const std::string code32(32, 'K');

Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    // ASSERT macros need a void function, so a bad test address is recorded with ADD_FAILURE and
    // about:blank is returned in its place, which spares the callers a check.
    if (!parsed) ADD_FAILURE() << "test URL does not parse: " << text;
    return parsed ? *parsed : *parse_url("about:blank");
}

TEST(Base64Url, EncodesWithoutPadding)
{
    struct Case {
        std::string_view bytes;
        std::string_view encoded;
        std::string_view why;
    };
    // In the last row the bits 11111011 11101111 11111111 split into the sixes 62, 62, 63, 63, the
    // two values where the URL alphabet differs from plain base64: - for 62 and _ for 63. A single
    // byte "f" gives 25 and 32, so Zg.
    const Case cases[] = {
        {"", "", "RFC 4648 vector"},
        {"f", "Zg", "RFC 4648 vector, one byte left"},
        {"fo", "Zm8", "RFC 4648 vector, two bytes left"},
        {"foo", "Zm9v", "RFC 4648 vector, whole group"},
        {"foobar", "Zm9vYmFy", "RFC 4648 vector, two groups"},
        {"\xFB\xEF\xFF", "--__", "the URL alphabet instead of + and /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(base64url_encode(bytes), c.encoded);
    }
}

TEST(ProofKey, MatchesTheRfc7636Example)
{
    const auto verifier = make_verifier(rfc_bytes);
    EXPECT_EQ(verifier, rfc_verifier);
    // The challenge is the SHA-256 of the verifier's text, not of the 32 octets behind it; hashing
    // the octets would give another value.
    EXPECT_EQ(make_challenge(verifier), rfc_challenge);
}

TEST(IsValidCode, AcceptsOnly32To128Base64UrlCharacters)
{
    struct Case {
        std::string code;
        bool valid;
        std::string_view why;
    };
    // The rows with a forbidden character are 32 bytes long, so that only the character rule can
    // refuse them: 31 + 1, or 30 + 2 for the ä, which takes two bytes in UTF-8.
    const Case cases[] = {
        {std::string(32, 'a'), true, "shortest"},
        {std::string(128, 'Z'), true, "longest"},
        {"AZaz09-_" + std::string(24, 'x'), true, "every kind of allowed character"},
        {std::string(31, 'a'), false, "one too short"},
        {std::string(129, 'a'), false, "one too long"},
        {"", false, "empty"},
        {std::string(31, 'a') + "=", false, "padding"},
        {std::string(31, 'a') + "+", false, "plain base64 plus"},
        {std::string(31, 'a') + "/", false, "plain base64 slash"},
        {std::string(31, 'a') + " ", false, "a blank"},
        {std::string(30, 'a') + "\xC3\xA4", false, "a non-ASCII letter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_valid_code(c.code), c.valid) << c.code;
    }
}

TEST(QueryParameter, NeedsExactlyOneOccurrence)
{
    // In b the + must turn into a blank before %2B is decoded to +, giving "x y+"; the other way
    // round both would end as blanks.
    const auto link = url("solvane://anmeldung?a=1&b=x+y%2B&c=1&c=2&d=");
    EXPECT_EQ(query_parameter(link, "a"), "1");
    EXPECT_EQ(query_parameter(link, "b"), "x y+") << "form decoding";
    EXPECT_EQ(query_parameter(link, "c"), std::nullopt) << "given twice counts as missing";
    EXPECT_EQ(query_parameter(link, "d"), "") << "present but empty";
    EXPECT_EQ(query_parameter(link, "e"), std::nullopt);
    EXPECT_EQ(query_parameter(url("solvane://anmeldung"), "a"), std::nullopt) << "no query at all";
}

TEST(PrepareSignIn, BuildsTheStartAddressUnderTheSignInPath)
{
    const std::string start = cockpit + "/auth/desktop/start?challenge=" + std::string(rfc_challenge);
    struct Case {
        std::string sign_in;
        // The sign-in path without its closing /login. It is kept in the pending sign-in because
        // the redeem address is later built under the same path.
        std::string prefix;
        std::string start_address;
        std::string_view why;
    };
    const Case cases[] = {
        {cockpit + "/auth/login", "/auth", start, "the usual sign-in page"},
        {cockpit + "/mandant/auth/login", "/mandant/auth",
         cockpit + "/mandant/auth/desktop/start?challenge=" + std::string(rfc_challenge), "a deeper sign-in page"},
        {cockpit + "/login", "", cockpit + "/desktop/start?challenge=" + std::string(rfc_challenge), "empty prefix"},
        {cockpit + "/auth/login?reauthenticate=1", "/auth", start + "&reauthenticate=1", "reauthentication asked for"},
        {cockpit + "/auth/login?reauthenticate=true", "/auth", start, "only the value 1 counts"},
        {cockpit + "/auth/login?reauthenticate=0&reauthenticate=1", "/auth", start + "&reauthenticate=1",
         "the first pair with value 1, not the first pair"},
        {cockpit + "/auth/login?next=/x&token=geheim#f", "/auth", start, "nothing else of the query is carried over"},
        {"https://MeinBetrieb." + domain + ":443/auth/login", "/auth", start,
         "the origin in normal form"},
    };
    // Away from the clock's zero, so a start time left unset would show up in the comparison.
    const auto now = Clock::time_point{} + 5h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto prepared = prepare_sign_in(url(c.sign_in), rfc_bytes, now);
        ASSERT_TRUE(prepared) << c.sign_in;
        EXPECT_EQ(prepared->start_address.href(), c.start_address);
        // Compares verifier, origin, prefix and start time at once. The address with upper case
        // and :443 must yield the same cockpit text as the others, since a return link is later
        // matched against it.
        EXPECT_EQ(prepared->pending, (PendingSignIn{std::string(rfc_verifier), cockpit, c.prefix, now}));
    }
}

TEST(PrepareSignIn, RefusesWithoutHttpsOriginOrLoginPath)
{
    // Only https is taken, and the path must end in /login exactly: one more slash or another last
    // segment is refused.
    const std::string refused[] = {
        "http://meinbetrieb." + domain + "/auth/login",
        cockpit + "/auth/login/",
        cockpit + "/auth/anmelden",
        "solvane-app://localhost/auth/login",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(prepare_sign_in(url(text), rfc_bytes, Clock::time_point{}));
    }
}

TEST(CheckReturnLink, AcceptsWellFormedLinks)
{
    const std::string code128(128, 'a');
    struct Case {
        std::string link;
        std::string cockpit;
        std::string code;
        std::string_view why;
    };
    const Case cases[] = {
        {"solvane://anmeldung?cockpit=https%3A%2F%2Fmeinbetrieb." + domain + "&code=" + code32, cockpit, code32,
         "percent-encoded cockpit, shortest code"},
        {"solvane://anmeldung/weiter?code=" + code128 + "&x=1&cockpit=" + cockpit + "#f", cockpit,
         code128, "any path, any order, other parameters ignored, longest code"},
        {"SOLVANE://anmeldung?cockpit=https://a." + domain + ":8443&code=" + code32, "https://a." + domain + ":8443", code32,
         "the scheme is lower-cased by the parser; a port other than 443 is part of the origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto checked = check_return_link(url(c.link));
        ASSERT_TRUE(checked) << c.link;
        EXPECT_EQ(checked->cockpit, c.cockpit);
        EXPECT_EQ(checked->code, c.code);
    }
}

TEST(CheckReturnLink, RejectsMalformedLinks)
{
    // Both parts are good by themselves, so each row fails for the one thing it changes.
    const std::string ok_cockpit = "cockpit=" + cockpit;
    const std::string ok_code = "code=" + code32;
    struct Case {
        std::string link;
        std::string_view why;
    };
    // A cockpit must already be written as its origin. prepare_sign_in brings MeinBetrieb and :443
    // into normal form, but a link with either is refused, as is one with a closing slash. The
    // codes ending in %3D or %2B have 32 characters once decoded, so it is not their length that
    // fails.
    const Case cases[] = {
        {"solvane://Anmeldung?" + ok_cockpit + "&" + ok_code, "the host of this scheme keeps its case"},
        {"solvane://andere?" + ok_cockpit + "&" + ok_code, "another host"},
        {"solvane:anmeldung?" + ok_cockpit + "&" + ok_code, "no host at all"},
        {"https://anmeldung?" + ok_cockpit + "&" + ok_code, "another scheme"},
        {"solvane://anmeldung?" + ok_code, "no cockpit"},
        {"solvane://anmeldung?" + ok_cockpit, "no code"},
        {"solvane://anmeldung?" + ok_cockpit + "&" + ok_code + "&" + ok_code, "two code parameters"},
        {"solvane://anmeldung?" + ok_cockpit + "&" + ok_cockpit + "&" + ok_code, "two cockpit parameters"},
        {"solvane://anmeldung?" + ok_cockpit + "/&" + ok_code, "cockpit with a trailing slash"},
        {"solvane://anmeldung?" + ok_cockpit + "/auth&" + ok_code, "cockpit with a path"},
        {"solvane://anmeldung?cockpit=https://MeinBetrieb." + domain + "&" + ok_code, "cockpit with upper case"},
        {"solvane://anmeldung?" + ok_cockpit + ":443&" + ok_code, "cockpit with the default port"},
        {"solvane://anmeldung?cockpit=http://meinbetrieb." + domain + "&" + ok_code, "cockpit over http"},
        {"solvane://anmeldung?cockpit=meinbetrieb&" + ok_code, "cockpit that is no URL"},
        {"solvane://anmeldung?cockpit=&" + ok_code, "empty cockpit"},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(31, 'K'), "code of 31 characters"},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(129, 'K'), "code of 129 characters"},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(31, 'K') + "%3D", "code with ="},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(31, 'K') + "%2B", "code with +"},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(31, 'K') + "+", "a raw + reads as a blank"},
        {"solvane://anmeldung?" + ok_cockpit + "&code=" + std::string(31, 'K') + "/", "code with /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(check_return_link(url(c.link))) << c.link;
    }
}

// A fake clock: every time is an offset from the moment the sign-in started.
class PendingSlot : public ::testing::Test {
protected:
    std::optional<PendingSignIn> start(std::string_view sign_in, std::uint8_t seed) const
    {
        std::array<std::uint8_t, 32> bytes{};
        // Equal seeds give equal verifiers and different seeds different ones, which lets a test
        // tell two sign-ins apart.
        bytes.fill(seed);
        auto prepared = prepare_sign_in(url(sign_in), bytes, t0);
        if (!prepared) return std::nullopt;
        return prepared->pending;
    }
    // Builds the result of check_return_link directly, so these tests turn on matching alone.
    static ReturnLink link_for(std::string origin) { return ReturnLink{std::move(origin), code32}; }

    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const std::string sign_in = cockpit + "/auth/login";
};

TEST_F(PendingSlot, RedeemsOnceWithinTheLifetime)
{
    auto slot = start(sign_in, 1);
    ASSERT_TRUE(slot);
    // Copied before the call, since a match empties the slot and the verifier would be gone with
    // it.
    const auto verifier = slot->verifier;
    const auto redeem = take_matching_sign_in(link_for(cockpit), slot, t0 + 600s);
    ASSERT_TRUE(redeem) << "exactly 600 seconds still match";
    EXPECT_EQ(redeem->href(), cockpit + "/auth/desktop/redeem?code=" + code32 + "&verifier=" + verifier);
    EXPECT_FALSE(slot) << "a matched sign-in is used once";
    // The time is the same as before, so the refusal comes from the empty slot and not from the
    // lifetime.
    EXPECT_FALSE(take_matching_sign_in(link_for(cockpit), slot, t0 + 600s)) << "the same link delivered twice";
}

TEST_F(PendingSlot, LeavesThePendingSignInAloneWhenTheLinkDoesNotMatch)
{
    const auto started = start(sign_in, 1);
    struct Case {
        std::string cockpit;
        Clock::duration after;
        std::string_view why;
    };
    // The lifetime is compared at full resolution: cut to whole seconds, 600s + 1ns would count as
    // 600 and match.
    const Case cases[] = {
        {cockpit, 601s, "601 seconds after the start"},
        {cockpit, 600s + 1ns, "just over the lifetime"},
        {"https://anderer." + domain, 1s, "another cockpit"},
        {cockpit + ":8443", 1s, "the same host on another port is another origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto slot = started;
        EXPECT_FALSE(matches_pending(link_for(c.cockpit), slot, t0 + c.after));
        EXPECT_FALSE(take_matching_sign_in(link_for(c.cockpit), slot, t0 + c.after));
        // An expired sign-in stays in the slot, so a value there does not mean it can still be
        // redeemed.
        EXPECT_EQ(slot, started) << "an expired or foreign link changes nothing";
    }
    std::optional<PendingSignIn> empty;
    EXPECT_FALSE(take_matching_sign_in(link_for(cockpit), empty, t0)) << "nothing started in this run";
}

TEST_F(PendingSlot, ASecondStartReplacesTheFirst)
{
    auto slot = start(sign_in, 1);
    const auto second = start(cockpit + "/mandant/auth/login", 2);
    ASSERT_TRUE(slot && second);
    // Were the verifiers equal, the address below could not show by its verifier which sign-in was
    // used.
    ASSERT_NE(slot->verifier, second->verifier);
    slot = second;  // what the program does under its lock on every start
    // A return link names a cockpit and a code but not a particular start, so with a single slot
    // it meets the latest sign-in.
    const auto redeem = take_matching_sign_in(link_for(cockpit), slot, t0 + 10s);
    ASSERT_TRUE(redeem) << "a link for the first sign-in still names the same cockpit";
    EXPECT_EQ(redeem->href(), cockpit + "/mandant/auth/desktop/redeem?code=" + code32 + "&verifier=" + second->verifier)
        << "redeemed with the second verifier and under its path";
}

#if defined(__linux__)
TEST(SignInClock, CountsTimeTheComputerSpentSuspended)
{
    // CLOCK_BOOTTIME runs on through a suspend, CLOCK_MONOTONIC stops: the sign-in
    // lifetime must follow the first, so a laptop that slept does not redeem an old sign-in.
    timespec before{}, after{};
    // The clock is read between two direct readings of CLOCK_BOOTTIME, so its value must lie
    // between them, both ends included. That holds only if Clock counts from the same zero.
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &before), 0);
    const auto now = Clock::now().time_since_epoch();
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &after), 0);
    // Adds seconds and nanoseconds without rounding: 5 s and 250 ns become 5000000250 ns. Rounded
    // bounds could shut out a correct reading.
    const auto as_duration = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    EXPECT_GE(now, as_duration(before));
    EXPECT_LE(now, as_duration(after));
}
#endif

}  // namespace
}  // namespace solvane
