/*
 * Accepts either a bare name or a whole link and reduces both to one root URL under
 * SERVICE_DOMAIN. parse_address tests the input in a fixed order and returns the first refusal,
 * which message turns into a sentence. Both accepted routes pass is_dns_label before they reach
 * address_for_label, which aborts when its text does not parse. https_origin stands apart from
 * that path and works on an already parsed Url.
 */
#include "core/address.h"

#include <cstdio>
#include <cstdlib>

#include "core/utf8.h"

namespace solvane {

namespace {

constexpr std::string_view MSG_EMPTY = "Bitte geben Sie die Adresse Ihres Cockpits ein.";
constexpr std::string_view MSG_INVALID = "Das ist keine gültige Adresse.";
constexpr std::string_view MSG_NOT_HTTPS = "Die Adresse muss mit https:// beginnen.";
// One fixed sentence with the service domain written into it.
constexpr std::string_view MSG_NOT_SERVICE =
    "Das ist keine Solvane-Adresse. Sie endet auf .solvane.de oder ist der Kurzname Ihres Betriebs.";
static_assert(SERVICE_DOMAIN == "solvane.de", "the NotService message names the service domain");

// Changes only the bytes A to Z, whatever the locale. The bytes of a multi-byte UTF-8 character
// stay as they are, so is_dns_label still refuses them.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string_view message(AddressError error)
{
    switch (error) {
    case AddressError::Empty: return MSG_EMPTY;
    case AddressError::Invalid: return MSG_INVALID;
    case AddressError::NotHttps: return MSG_NOT_HTTPS;
    case AddressError::NotService: return MSG_NOT_SERVICE;
    }
    // Reached only by a value that is none of the enumerators.
    return MSG_INVALID;
}

bool is_dns_label(std::string_view text)
{
    // The empty test comes first because front() and back() are undefined on an empty view.
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
    for (const char c : text) {
        // Capitals fail, so callers lower the text first; a dot fails too, which limits a label to
        // one level.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

Url address_for_label(std::string_view label)
{
    std::string text = "https://";
    text.append(label).append(".").append(SERVICE_DOMAIN).append("/");
    auto url = parse_url(text);
    // A label that met the precondition parses, so a failure here is a programming error and not a
    // refusal to report.
    if (!url) {
        std::fputs("a checked DNS label under the trusted domain is a valid URL\n", stderr);
        std::abort();
    }
    return *std::move(url);
}

std::optional<std::string> https_origin(const Url& url)
{
    if (url.scheme() != "https" || !url.has_host()) return std::nullopt;
    std::string origin = "https://";
    origin.append(url.host());
    if (const auto port = url.port()) origin.append(":").append(std::to_string(*port));
    return origin;
}

expected<ParsedAddress, AddressError> parse_address(std::string_view input)
{
    // 1. Trim Unicode white space.
    const std::string_view trimmed = trim_unicode_whitespace(input);
    if (trimmed.empty()) return unexpected(AddressError::Empty);

    // 2. A short name, typed in any letter case.
    const std::string lowered = ascii_lower(trimmed);
    if (is_dns_label(lowered)) return ParsedAddress{address_for_label(lowered), std::nullopt};

    // 3. Otherwise a link, with "https://" in front when no scheme was typed.
    std::string text;
    if (trimmed.find("://") == std::string_view::npos) text = "https://";
    // The text as typed, not the lowered copy: letter case can matter in a link's path, query and
    // fragment.
    text.append(trimmed);

    // 4. to 9., in this order: the first failing rule names the refusal.
    auto url = parse_url(text);
    if (!url) return unexpected(AddressError::Invalid);
    if (url->scheme() != "https") return unexpected(AddressError::NotHttps);
    if (!url->username().empty() || !url->password().empty()) return unexpected(AddressError::Invalid);
    if (url->port()) return unexpected(AddressError::NotService);
    if (!url->has_host()) return unexpected(AddressError::Invalid);

    const std::string_view host = url->host();
    const std::size_t domain_len = SERVICE_DOMAIN.size();
    // At least one character and a dot must precede the domain; the size test also keeps the index
    // from wrapping. "meinsolvane.de" has the right ending, but the byte before it, at 14 - 10 - 1
    // = 3, is "n" and not a dot.
    if (host.size() < domain_len + 2 || !host.ends_with(SERVICE_DOMAIN) ||
        host[host.size() - domain_len - 1] != '.') {
        return unexpected(AddressError::NotService);
    }
    const std::string_view label = host.substr(0, host.size() - domain_len - 1);
    // "a.b.solvane.de" leaves "a.b", which is refused for its dot.
    if (!is_dns_label(label)) return unexpected(AddressError::NotService);

    // 10. The cockpit address, and the link when it points anywhere but the root.
    const bool is_link = url->path() != "/" || url->query() || url->fragment();
    // Built from the label alone, so nothing else of the link gets into the address. The label
    // views text held by url, so this must come before the move below.
    ParsedAddress parsed{address_for_label(label), std::nullopt};
    if (is_link) parsed.link = *std::move(url);
    return parsed;
}

}  // namespace solvane
