// The URL parser beyond the WHATWG conformance data (which url-conformance runs): the
// components the program compares, the operations it uses, and bytes that are not UTF-8.
#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace solvane {
namespace {

using namespace std::string_view_literals;

struct ComponentCase {
    std::string_view input;
    std::string_view base;  // empty: none
    std::string_view href;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    std::string_view origin;
    std::string_view why;
};

const ComponentCase component_cases[] = {
    {"api/v1/desktop/info", "https://x.solvane.de/", "https://x.solvane.de/api/v1/desktop/info", "x.solvane.de",
     std::nullopt, "/api/v1/desktop/info", std::nullopt, std::nullopt, "https://x.solvane.de",
     "the cockpit info request resolves against the cockpit address"},
    {"../../info?x=1#top", "https://x.solvane.de/api/v1/desktop/", "https://x.solvane.de/api/info?x=1#top",
     "x.solvane.de", std::nullopt, "/api/info", "x=1", "top", "https://x.solvane.de",
     "dot segments resolve against the base path"},
    {"HTTPS://X.Solvane.DE:443/Pfad", "", "https://x.solvane.de/Pfad", "x.solvane.de", std::nullopt, "/Pfad",
     std::nullopt, std::nullopt, "https://x.solvane.de", "scheme and host lower-cased, default port dropped, path kept"},
    {"https://müller.solvane.de/", "", "https://xn--mller-kva.solvane.de/", "xn--mller-kva.solvane.de",
     std::nullopt, "/", std::nullopt, std::nullopt, "https://xn--mller-kva.solvane.de",
     "a Unicode host compares in its Punycode form"},
    {"https://MÜLLER.solvane.de./", "", "https://xn--mller-kva.solvane.de./", "xn--mller-kva.solvane.de.",
     std::nullopt, "/", std::nullopt, std::nullopt, "https://xn--mller-kva.solvane.de.",
     "upper-case Unicode is mapped; the trailing dot stays, so it is another host"},
    {"https://x.solvane.de:8443", "", "https://x.solvane.de:8443/", "x.solvane.de", 8443, "/", std::nullopt,
     std::nullopt, "https://x.solvane.de:8443", "another port is kept and is part of the origin"},
    {"http://[0:0::1]:80/", "", "http://[::1]/", "[::1]", std::nullopt, "/", std::nullopt, std::nullopt,
     "http://[::1]", "IPv6 is compressed and kept in brackets"},
    {"http://0x7f.1/", "", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt,
     "http://127.0.0.1", "a host that ends in a number is an IPv4 address"},
    {"https://x.solvane.de/?", "", "https://x.solvane.de/?", "x.solvane.de", std::nullopt, "/", ""sv, std::nullopt,
     "https://x.solvane.de", "an empty query is present, unlike no query"},
    {"https://user:pa%20ss@x.solvane.de/a b", "", "https://user:pa%20ss@x.solvane.de/a%20b", "x.solvane.de",
     std::nullopt, "/a%20b", std::nullopt, std::nullopt, "https://x.solvane.de",
     "credentials are not part of host or origin"},
    {"#f", "https://x.solvane.de/p?q", "https://x.solvane.de/p?q#f", "x.solvane.de", std::nullopt, "/p", "q"sv,
     "f"sv, "https://x.solvane.de", "a fragment-only reference keeps the base query"},
};

TEST(ParseUrl, GivesTheComponentsTheProgramCompares)
{
    for (const auto& c : component_cases) {
        SCOPED_TRACE(c.why);
        std::optional<Url> base;
        if (!c.base.empty()) {
            base = parse_url(c.base);
            ASSERT_TRUE(base) << c.base;
        }
        const auto url = parse_url(c.input, base ? &*base : nullptr);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_FALSE(url->has_opaque_path());
    }
}

struct OpaqueCase {
    std::string_view input;
    std::string_view scheme;
    std::string_view path;
    HostKind host_kind;
    std::string_view origin;
    std::string_view why;
};

const OpaqueCase opaque_cases[] = {
    {"mailto:a@b", "mailto", "a@b", HostKind::None, "null", "mail links have an opaque path and no host"},
    {"about:blank", "about", "blank", HostKind::None, "null", "the empty page"},
    {"blob:https://a.example/uuid", "blob", "https://a.example/uuid", HostKind::None, "https://a.example",
     "a blob URL has the origin of the URL inside it"},
    {"blob:ftp://a.example/uuid", "blob", "ftp://a.example/uuid", HostKind::None, "null",
     "only http(s) and file URLs lend a blob URL their origin"},
    {"data:text/html,<b>x</b>", "data", "text/html,<b>x</b>", HostKind::None, "null", "data URLs are opaque"},
    {"file:///tmp/a", "file", "/tmp/a", HostKind::Empty, "null", "file URLs get an opaque origin here"},
    {"solvane://open?code=1", "solvane", "", HostKind::Opaque, "null", "our link scheme has a host and no path"},
};

TEST(ParseUrl, KeepsOpaquePathsAndOpaqueOrigins)
{
    for (const auto& c : opaque_cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->host_kind(), c.host_kind);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->has_opaque_path(), c.host_kind == HostKind::None);
    }
}

struct FailureCase {
    std::string_view input;
    std::string_view why;
};

const FailureCase failure_cases[] = {
    {"api/v1/desktop/info", "a relative reference needs a base"},
    {"https://ex ample.org/", "a space in a domain"},
    {"https://x.solvane.de:99999/", "port out of range"},
    {"https://x.solvane.de:44a/", "port not a number"},
    {"http://[www.example.com]/", "brackets without an IPv6 address"},
    {"https://a\u200Cb.solvane.de/", "a zero width non-joiner outside its context"},
    {"https://xn--a.ß/", "a Punycode label that does not decode, in a Unicode domain"},
    {"https://user@/", "credentials without a host"},
    {"https://1.2.3.256/", "an IPv4 part out of range"},
    {"https:", "a special URL without a host"},
    {"", "nothing at all"},
};

TEST(ParseUrl, FailsWithoutThrowing)
{
    for (const auto& c : failure_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_url(c.input)) << c.input;
    }
}

struct BytesCase {
    std::string_view input;
    std::optional<std::string_view> href;  // absent: the parse fails
    std::string_view why;
};

const BytesCase bytes_cases[] = {
    {"https://a.example/\xFF\xFE"sv, "https://a.example/%EF%BF%BD%EF%BF%BD",
     "each invalid byte is read as U+FFFD, then percent-encoded"},
    {"https://a.example/\xE2\x82"sv, "https://a.example/%EF%BF%BD", "a truncated sequence is one U+FFFD"},
    {"https://a.example/\xED\xA0\x80"sv, "https://a.example/%EF%BF%BD%EF%BF%BD%EF%BF%BD",
     "an encoded surrogate is not a scalar value"},
    {"https://a.example/?q=\xC3"sv, "https://a.example/?q=%EF%BF%BD", "in the query too"},
    {"https://a\xFF.example/"sv, std::nullopt, "U+FFFD is not allowed in a domain"},
    {"https://a%FF.example/"sv, std::nullopt, "nor when it comes from percent-decoding"},
    {"https://a.example/a\0b?\0#\0x"sv, "https://a.example/a%00b?%00#%00x", "an embedded NUL is percent-encoded"},
    {"\0\x01 https://a.example/ \0"sv, "https://a.example/", "leading and trailing C0 controls are trimmed"},
    {"https://a\0.example/"sv, std::nullopt, "NUL is a forbidden host code point"},
    {"ht\ttp://a.exa\nmple/\r"sv, "http://a.example/", "tabs and newlines are removed anywhere"},
    {"mailto:\xC0\x80"sv, "mailto:%EF%BF%BD%EF%BF%BD", "an overlong encoding in an opaque path"},
};

TEST(ParseUrl, ReadsBytesThatAreNotUtf8AsABrowserWould)
{
    for (const auto& c : bytes_cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_url(c.input);
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (!url) continue;
        EXPECT_EQ(url->href(), *c.href);
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), url->href());
    }
}

struct SetQueryCase {
    std::string_view url;
    std::optional<std::string_view> query;
    std::string_view href;
    std::string_view why;
};

const SetQueryCase set_query_cases[] = {
    {"https://x.solvane.de/p?old#frag", "a=1&b=2"sv, "https://x.solvane.de/p?a=1&b=2#frag",
     "replaces the query and keeps the fragment"},
    {"https://x.solvane.de/p?old#frag", ""sv, "https://x.solvane.de/p#frag", "an empty text removes the query"},
    {"https://x.solvane.de/p?old", std::nullopt, "https://x.solvane.de/p", "absent removes the query"},
    {"https://x.solvane.de/p", "a=1"sv, "https://x.solvane.de/p?a=1", "adds a query where there was none"},
    {"https://x.solvane.de/p#f", "a=#'x y"sv, "https://x.solvane.de/p?a=%23%27x%20y#f",
     "what the query may not hold is encoded, so the fragment stays the fragment"},
    {"https://x.solvane.de/p", "n=%C3%BC+x"sv, "https://x.solvane.de/p?n=%C3%BC+x",
     "a serialised form is taken as it is"},
};

TEST(UrlSetQuery, ReplacesOrRemovesTheQuery)
{
    for (const auto& c : set_query_cases) {
        SCOPED_TRACE(c.why);
        auto url = parse_url(c.url);
        ASSERT_TRUE(url);
        url->set_query(c.query);
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->query().has_value(), c.query.has_value() && !c.query->empty());
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *url) << "the components must match the new href";
        EXPECT_EQ(again->query(), url->query());
        EXPECT_EQ(again->fragment(), url->fragment());
    }
}

TEST(UrlWithoutQueryAndFragment, KeepsEverythingUpToThePath)
{
    const struct {
        std::string_view url, href, why;
    } cases[] = {
        {"https://u:p@x.solvane.de:8443/a/b?code=secret#state", "https://u:p@x.solvane.de:8443/a/b",
         "query and fragment go, the rest stays"},
        {"https://x.solvane.de/#only", "https://x.solvane.de/", "a fragment alone"},
        {"mailto:a@b?subject=x", "mailto:a@b", "an opaque path"},
        {"web+demo:/.//not-a-host/?q", "web+demo:/.//not-a-host/", "the /. guard before a path that looks like a host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url);
        const Url bare = url->without_query_and_fragment();
        EXPECT_EQ(bare.href(), c.href);
        EXPECT_FALSE(bare.query());
        EXPECT_FALSE(bare.fragment());
        EXPECT_EQ(bare.path(), url->path());
        EXPECT_EQ(bare.host(), url->host());
    }
}

TEST(DomainToAscii, AppliesUts46AndTheForbiddenCodePoints)
{
    const struct {
        std::string_view input;
        std::optional<std::string_view> output;
        std::string_view why;
    } cases[] = {
        {"müller.solvane.de", "xn--mller-kva.solvane.de"sv, "Unicode label to Punycode"},
        {"Fa\u00DF.DE", "xn--fa-hia.de"sv, "nontransitional: ß stays ß"},
        {"\u1E9E.de", "xn--zca.de"sv, "capital sharp s maps to ß"},
        {"x\u3002solvane\uFF0Ede", "x.solvane.de"sv, "ideographic and fullwidth full stops separate labels"},
        {"EXAMPLE.com", "example.com"sv, "ASCII is lower-cased"},
        {"xn--a", "xn--a"sv, "an ASCII domain is taken as it is, whatever its Punycode"},
        {"\u0627\u0644\u0639\u0631\u0628\u064A\u0629.example", "xn--mgbcd4a2b0d2b.example"sv,
         "a right-to-left label next to a left-to-right one"},
        {"\u064Aa", std::nullopt, "the bidi rule: an RTL label may not hold L characters"},
        {"a\u200Db", std::nullopt, "a zero width joiner without a virama before it"},
        {"\u0301a", std::nullopt, "a label may not start with a combining mark"},
        {"a b.de", std::nullopt, "space is a forbidden domain code point"},
        {"a%.de", std::nullopt, "so is the percent sign"},
        {"", std::nullopt, "the empty domain"},
        {"\u00AD", std::nullopt, "a domain that maps to nothing"},
        {"\xFF.de"sv, std::nullopt, "bytes that are not UTF-8 become U+FFFD, which is disallowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = domain_to_ascii(c.input);
        ASSERT_EQ(result.has_value(), c.output.has_value()) << (result ? *result : "(failure)");
        if (result) {
            EXPECT_EQ(*result, *c.output);
        }
    }
}

TEST(Form, ParsesPlusAsSpaceAndPercentDecodes)
{
    const struct {
        std::string_view input;
        FormPairs pairs;
        std::string_view why;
    } cases[] = {
        {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}, "+ is a space"},
        {"n%C3%BCm=%2B%26%3D", {{"n\xC3\xBCm", "+&="}}, "percent-decoded after splitting"},
        {"&&a&=v&b=", {{"a", ""}, {"", "v"}, {"b", ""}}, "empty sequences skipped, missing parts are empty"},
        {"k=a=b", {{"k", "a=b"}}, "only the first = splits"},
        {"%zz=%4", {{"%zz", "%4"}}, "a percent sign without two hex digits stays"},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}, "bytes that are not UTF-8 decode to U+FFFD"},
        {"", {}, "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_form(c.input), c.pairs);
    }
}

TEST(Form, SerialisesWithTheFormEncodeSet)
{
    const struct {
        FormPairs pairs;
        std::string_view output;
        bool round_trips;
        std::string_view why;
    } cases[] = {
        {{{"a b", "c+d"}}, "a+b=c%2Bd", true, "space becomes +, + is encoded"},
        {{{"*-._", "AZaz09"}}, "*-._=AZaz09", true, "only ASCII alphanumerics and *-._ stay"},
        {{{"k", "!'()~&=%/?#"}}, "k=%21%27%28%29%7E%26%3D%25%2F%3F%23", true, "everything else is percent-encoded"},
        {{{"m\xC3\xBC", "\xE2\x82\xAC"}}, "m%C3%BC=%E2%82%AC", true, "UTF-8, upper-case hex"},
        {{{"bad", "\xFF"}}, "bad=%EF%BF%BD", false, "bytes that are not UTF-8 are sent as U+FFFD"},
        {{{"", ""}, {"a", ""}}, "=&a=", true, "empty names and values keep their ="},
        {{}, "", true, "no pairs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string serialised = serialize_form(c.pairs);
        EXPECT_EQ(serialised, c.output);
        if (c.round_trips) {
            EXPECT_EQ(parse_form(serialised), c.pairs);
        }
    }
}

}  // namespace
}  // namespace solvane
