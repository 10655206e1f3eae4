// Fuzz target for the URL parser. Parses the input alone, against a fixed base, and split
// (first line the base, the rest the input), and aborts when a property the URL Standard
// guarantees does not hold:
//  - a serialisation parses back to the same URL (the standard's idempotence goal), with
//    the same host kind and origin;
//  - the serialisation is ASCII and is made of the components the getters return, and a
//    scheme's default port is never explicit;
//  - without_query_and_fragment and set_query give URLs that parse back to themselves;
//  - application/x-www-form-urlencoded: parse, serialise, parse gives the same pairs;
//  - domain to ASCII gives ASCII without forbidden domain code points, and is idempotent.
#include "core/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using solvane::HostKind;
using solvane::Url;

[[noreturn]] void fail(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "url_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check(bool ok, const char* what, std::string_view detail)
{
    if (!ok) fail(what, detail);
}

// The serialisation rebuilt from the getters (URL Standard, 4.5 URL serializing).
std::string serialise_from_components(const Url& url)
{
    std::string out(url.scheme());
    out += ':';
    if (url.has_host()) {
        out += "//";
        if (!url.username().empty() || !url.password().empty()) {
            out += url.username();
            if (!url.password().empty()) {
                out += ':';
                out += url.password();
            }
            out += '@';
        }
        out += url.host();
        if (url.port()) {
            out += ':';
            out += std::to_string(*url.port());
        }
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        out += "/.";
    }
    out += url.path();
    if (const auto query = url.query()) {
        out += '?';
        out += *query;
    }
    if (const auto fragment = url.fragment()) {
        out += '#';
        out += *fragment;
    }
    return out;
}

void check_reparses(const Url& url, const char* what)
{
    const auto again = solvane::parse_url(url.href());
    check(again.has_value(), what, url.href());
    check(again->href() == url.href(), what, url.href());
    check(again->host_kind() == url.host_kind(), what, url.href());
    check(again->has_opaque_path() == url.has_opaque_path(), what, url.href());
    check(again->origin() == url.origin(), what, url.href());
}

void check_url(const Url& url)
{
    const std::string& href = url.href();
    for (const char c : href) check(static_cast<unsigned char>(c) < 0x80, "href is not ASCII", href);
    check(serialise_from_components(url) == href, "components do not make up the href", href);
    check(url.protocol() == std::string(url.scheme()) + ":", "protocol", href);
    check(url.search().empty() || url.search() == "?" + std::string(*url.query()), "search", href);
    check(url.hash().empty() || url.hash() == "#" + std::string(*url.fragment()), "hash", href);
    if (const auto port = url.port()) {
        const std::string_view scheme = url.scheme();
        const int default_port = scheme == "http" || scheme == "ws" ? 80
                                 : scheme == "https" || scheme == "wss" ? 443
                                 : scheme == "ftp" ? 21 : -1;
        check(*port != default_port, "a default port is explicit", href);
    }
    const std::string origin = url.origin();
    check(origin == "null" || origin.find("://") != std::string::npos, "origin", origin);
    check_reparses(url, "href does not parse back to itself");

    const Url bare = url.without_query_and_fragment();
    check(href.starts_with(bare.href()) && !bare.query() && !bare.fragment(), "without_query_and_fragment", href);
    check_reparses(bare, "without_query_and_fragment does not parse back");

    if (const auto query = url.query()) {
        Url changed = url;
        changed.set_query(solvane::serialize_form(solvane::parse_form(*query)));
        check(serialise_from_components(changed) == changed.href(), "set_query components", changed.href());
        check_reparses(changed, "set_query does not parse back");
        changed.set_query(std::nullopt);
        check(!changed.query() && changed.fragment() == url.fragment(), "set_query removal", changed.href());
    }
}

void check_form(std::string_view input)
{
    const auto pairs = solvane::parse_form(input);
    const std::string serialised = solvane::serialize_form(pairs);
    for (const char c : serialised) check(static_cast<unsigned char>(c) < 0x80, "form is not ASCII", serialised);
    check(solvane::parse_form(serialised) == pairs, "form does not round-trip", input);
}

void check_domain(std::string_view input)
{
    const auto ascii = solvane::domain_to_ascii(input);
    if (!ascii) return;
    check(!ascii->empty(), "empty domain", input);
    for (const char c : *ascii) {
        const auto b = static_cast<unsigned char>(c);
        check(b > 0x20 && b < 0x7F && std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos,
              "forbidden code point in domain", *ascii);
    }
    const auto again = solvane::domain_to_ascii(*ascii);
    check(again && *again == *ascii, "domain to ASCII is not idempotent", *ascii);
}

void parse_and_check(std::string_view input, const Url* base)
{
    if (const auto url = solvane::parse_url(input, base)) check_url(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const auto special_base = solvane::parse_url("https://user:pass@example.com:8080/a/b/c?q=1#f");
    static const auto file_base = solvane::parse_url("file:///C:/dir/file");
    static const auto opaque_base = solvane::parse_url("sc:opaque?q");
    if (!special_base || !file_base || !opaque_base) fail("base URLs", "");

    parse_and_check(input, nullptr);
    parse_and_check(input, &*special_base);
    parse_and_check(input, &*file_base);
    parse_and_check(input, &*opaque_base);

    const std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        if (const auto base = solvane::parse_url(input.substr(0, newline))) {
            check_url(*base);
            parse_and_check(input.substr(newline + 1), &*base);
        }
    }
    check_form(input);
    check_domain(input);
    return 0;
}
