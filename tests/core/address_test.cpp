/*
 * Checks how typed text becomes the cockpit's address, mostly with tables whose rows hold an
 * input, the expected result and the reason. An input gives either a root address, with the full
 * link beside it if it pointed further, or the error of the first rule it breaks. The label check,
 * the normal form of an origin and the trimming of white space are also tested on their own, since
 * their limits are hard to see through the parser.
 */
#include "core/address.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

// The address is the root of the host; a link is expected only when the input has a path, query or
// fragment beyond it.
struct Accepted {
    std::string_view input;
    std::string_view address;
    std::string_view link;  // empty: no link
    std::string_view why;
};

// A short name must be a DNS label as typed, apart from case and outer blanks, while a full host
// goes through the URL parser. So "müller" with the domain is accepted and becomes punycode,
// whereas "müller" alone stands in the table of refusals.
constexpr Accepted accepted[] = {
    {"  MeinBetrieb ", "https://meinbetrieb.solvane.de/", "", "short name, trimmed and lower-cased"},
    {"\t\u00a0\u3000meinbetrieb\u2028\u0085", "https://meinbetrieb.solvane.de/", "",
     "Unicode white space at both ends is trimmed"},
    {"meinbetrieb.solvane.de", "https://meinbetrieb.solvane.de/", "", "host without scheme"},
    {"HTTPS://MEINBETRIEB.SOLVANE.DE", "https://meinbetrieb.solvane.de/", "", "scheme and host in capitals"},
    {"https://meinbetrieb.solvane.de/", "https://meinbetrieb.solvane.de/", "", "the root is no link"},
    {"https://meinbetrieb.solvane.de/einladung?code=x", "https://meinbetrieb.solvane.de/",
     "https://meinbetrieb.solvane.de/einladung?code=x", "invitation link"},
    {"https://meinbetrieb.solvane.de/?", "https://meinbetrieb.solvane.de/", "https://meinbetrieb.solvane.de/?",
     "an empty query counts as a link"},
    {"https://meinbetrieb.solvane.de/#", "https://meinbetrieb.solvane.de/", "https://meinbetrieb.solvane.de/#",
     "an empty fragment counts as a link"},
    {"meinbetrieb.solvane.de:443", "https://meinbetrieb.solvane.de/", "", "the default port is no port"},
    {"https:////meinbetrieb.solvane.de", "https://meinbetrieb.solvane.de/", "", "surplus slashes are ignored"},
    {"HTTPS://MeinBetrieb.solvane.de:443/Einladung", "https://meinbetrieb.solvane.de/",
     "https://meinbetrieb.solvane.de/Einladung", "the link keeps the path's case, loses the default port"},
    {"müller.solvane.de", "https://xn--mller-kva.solvane.de/", "", "an international label in punycode"},
    {"xn--mller-kva", "https://xn--mller-kva.solvane.de/", "", "a punycode short name is a DNS label"},
    {"123", "https://123.solvane.de/", "", "digits only are a label"},
    {"a--b", "https://a--b.solvane.de/", "", "two dashes inside are allowed"},
    {"https://:@meinbetrieb.solvane.de/", "https://meinbetrieb.solvane.de/", "",
     "an empty user name and password are none"},
};

TEST(ParseAddress, AcceptsShortNamesAndLinks)
{
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.why);
        const auto parsed = parse_address(c.input);
        // A row that fails here ends the test, as the lines below dereference the result; the
        // trace names the row.
        ASSERT_TRUE(parsed) << c.input;
        EXPECT_EQ(parsed->address.href(), c.address);
        if (c.link.empty()) {
            // The text behind << is evaluated only when the check fails, that is, when there is a
            // link to print.
            EXPECT_FALSE(parsed->link) << parsed->link->href();
        } else {
            ASSERT_TRUE(parsed->link);
            EXPECT_EQ(parsed->link->href(), c.link);
        }
    }
}

// An input may break several rules; error is the one that has to be reported.
struct Refused {
    std::string_view input;
    AddressError error;
    std::string_view why;
};

// Stands above the table because objects in one file are initialised in order, and it lives as
// long as the table, whose string_view points into it. One letter more than a label may have.
const std::string sixty_four(64, 'a');

// Const and not constexpr, since one row refers to a string made at run time.
const Refused refused[] = {
    {"", AddressError::Empty, "nothing typed"},
    {" \t\u00a0\u00a0 ", AddressError::Empty, "blanks, tabs and no-break spaces only"},
    {"http://meinbetrieb.solvane.de", AddressError::NotHttps, "plain http"},
    {"ftp://meinbetrieb.solvane.de", AddressError::NotHttps, "another scheme"},
    {"nutzer@meinbetrieb.solvane.de", AddressError::Invalid, "a user name"},
    {"https://:geheim@meinbetrieb.solvane.de", AddressError::Invalid, "a password"},
    {"mein betrieb", AddressError::Invalid, "a space inside the host"},
    {"https://", AddressError::Invalid, "a scheme and nothing behind it"},
    {"meinbetrieb.solvane.de:8443", AddressError::NotService, "another port"},
    {"mein_betrieb", AddressError::NotService, "an underscore is no label but a host elsewhere"},
    {"müller", AddressError::NotService, "non-ASCII is no label but a host elsewhere"},
    {"-abc", AddressError::NotService, "a leading dash"},
    {sixty_four, AddressError::NotService, "64 letters are too long for a label"},
    {"a.b.solvane.de", AddressError::NotService, "two labels in front of the domain"},
    {"solvane.de", AddressError::NotService, "the bare domain"},
    {"meinbetrieb.solvane.de.", AddressError::NotService, "a trailing dot"},
    {"meinbetriebsolvane.de", AddressError::NotService, "no dot in front of the domain"},
    {"https://[::1]/", AddressError::NotService, "an IPv6 address"},
    {"https://127.0.0.1/", AddressError::NotService, "an IPv4 address"},
    {"beispiel.example", AddressError::NotService, "any other domain"},
    {"-x.solvane.de", AddressError::NotService, "the label in front of the domain breaks the label rules"},
    // The rules run in order: the first failing one names the refusal.
    {"http://nutzer@andere.example:8443/", AddressError::NotHttps, "scheme is checked before the user name"},
    {"https://nutzer@andere.example:8443/", AddressError::Invalid, "user name is checked before the port"},
    {"https://andere.example:8443/", AddressError::NotService, "port and domain give the same refusal"},
};

TEST(ParseAddress, RefusesWithTheFirstFailingRule)
{
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        const auto parsed = parse_address(c.input);
        // As above, the address is read only if the input was accepted against expectation.
        ASSERT_FALSE(parsed) << c.input << " gave " << parsed->address.href();
        EXPECT_EQ(parsed.error(), c.error) << c.input;
    }
}

// The user reads these sentences, so any change of wording has to be made here as well.
TEST(ParseAddress, MessagesAreTheExactGermanSentences)
{
    EXPECT_EQ(message(AddressError::Empty), "Bitte geben Sie die Adresse Ihres Cockpits ein.");
    EXPECT_EQ(message(AddressError::Invalid), "Das ist keine gültige Adresse.");
    EXPECT_EQ(message(AddressError::NotHttps), "Die Adresse muss mit https:// beginnen.");
    EXPECT_EQ(message(AddressError::NotService),
              "Das ist keine Solvane-Adresse. Sie endet auf .solvane.de oder ist der Kurzname Ihres Betriebs.");
}

TEST(IsDnsLabel, FollowsTheByteRules)
{
    struct Case { std::string_view text; bool label; };
    // Dropping one letter from the 64 gives 63, the longest label; the two rows fix the limit from
    // both sides. Capitals are refused here, so lower-casing has to come before this check. The
    // last row gives its length explicitly, because a plain literal would end at the zero byte and
    // pass as "a".
    const Case cases[] = {
        {"a", true}, {"0", true}, {"a-b", true}, {"a--b", true}, {std::string_view(sixty_four).substr(1), true},
        {"", false}, {sixty_four, false}, {"-a", false}, {"a-", false}, {"A", false}, {"a.b", false},
        {"a_b", false}, {"ü", false}, {std::string_view("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dns_label(c.text), c.label) << c.text;
}

TEST(HttpsOrigin, IsTheNormalForm)
{
    // An empty origin stands for an address that has none.
    struct Case { std::string_view url; std::string_view origin; std::string_view why; };
    const Case cases[] = {
        {"https://Mein.Example:443/x?y#z", "https://mein.example", "lower case, default port dropped"},
        {"https://a.example:8443/", "https://a.example:8443", "another port is kept"},
        {"https://[::1]:8443/", "https://[::1]:8443", "IPv6 in brackets"},
        {"https://bücher.example/", "https://xn--bcher-kva.example", "punycode"},
        {"http://a.example/", "", "plain http has none"},
        {"blob:https://a.example/uuid", "", "a blob URL has none"},
        {"mailto:a@b.example", "", "no host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_url(c.url);
        // Every row has to parse, so a missing origin is the decision of https_origin and not a
        // failed parse.
        ASSERT_TRUE(url) << c.url;
        const auto origin = https_origin(*url);
        if (c.origin.empty()) {
            EXPECT_FALSE(origin) << *origin;
        } else {
            ASSERT_TRUE(origin);
            EXPECT_EQ(*origin, c.origin);
        }
    }
}

TEST(TrimUnicodeWhitespace, KeepsOtherCharacters)
{
    // The zero-width space also stops the trimming: the ordinary blanks behind it are inside the
    // text and stay.
    EXPECT_EQ(trim_unicode_whitespace("\u200b x \u200b"), "\u200b x \u200b") << "zero-width space is no white space";
    // Different white space characters in a row are all removed, but the blank between the letters
    // stays.
    EXPECT_EQ(trim_unicode_whitespace("\u205f\u202fa b\u2009"), "a b");
    // The byte C2 begins two-byte characters such as the no-break space, C2 A0. Without its second
    // byte it matches nothing and must not lead to a read past the end.
    EXPECT_EQ(trim_unicode_whitespace("\xc2"), "\xc2") << "a cut sequence stays";
    // Text made of white space alone becomes empty, which the parser reports as
    // AddressError::Empty.
    EXPECT_EQ(trim_unicode_whitespace("\u00a0"), "");
}

}  // namespace
}  // namespace solvane
