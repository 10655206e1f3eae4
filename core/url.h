// A URL parser after the WHATWG URL Standard (https://url.spec.whatwg.org/):
// the basic URL parser with an optional base, serialisation, the components,
// the origin, domain to ASCII and application/x-www-form-urlencoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvane {

/// The kinds of host a URL may carry (URL Standard, "hosts").
enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

/// A parsed URL. A value type; every instance is a successfully parsed URL.
class Url {
public:
    /// The serialisation (the `href` getter).
    [[nodiscard]] const std::string& href() const { return href_; }

    /// The scheme without its ":" ("https").
    [[nodiscard]] std::string_view scheme() const;
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    [[nodiscard]] HostKind host_kind() const { return host_kind_; }
    /// The serialised host ("example.com", "[::1]", "1.2.3.4"); empty for an empty or null host.
    [[nodiscard]] std::string_view host() const;
    [[nodiscard]] bool has_host() const { return host_kind_ != HostKind::None; }
    /// The explicit port; a scheme's default port is never explicit.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
    [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }
    /// The serialised path ("/a/b", or the opaque path as it stands).
    [[nodiscard]] std::string_view path() const;
    /// The query without its "?"; absent when the URL has none (an empty query is present).
    [[nodiscard]] std::optional<std::string_view> query() const;
    /// The fragment without its "#"; absent when the URL has none.
    [[nodiscard]] std::optional<std::string_view> fragment() const;
    [[nodiscard]] bool is_special() const;

    /// The serialised origin ("https://example.com:8443", or "null" for an opaque origin).
    [[nodiscard]] std::string origin() const;

    // The URL Standard's API getters, as the conformance data names them.
    [[nodiscard]] std::string protocol() const;  // "https:"
    [[nodiscard]] std::string host_and_port() const;  // `host`: "example.com:8443"
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port_text() const;  // `port`: "" or "8443"
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;  // "" or "?q"
    [[nodiscard]] std::string hash() const;  // "" or "#f"

    /// Replaces the query with an already-serialised query (for example from
    /// `serialize_form`); absent removes it. Like the URLSearchParams update
    /// steps, an empty text also removes it.
    void set_query(std::optional<std::string_view> serialized);
    /// Removes the query and the fragment (the form of a URL written to logs).
    [[nodiscard]] Url without_query_and_fragment() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class UrlBuilder;
    Url() = default;

    // The whole serialisation is kept in one string; components are spans of it.
    std::string href_;
    std::uint32_t scheme_end_ = 0;     // index of ':'
    std::uint32_t username_begin_ = 0, username_end_ = 0;
    std::uint32_t password_begin_ = 0, password_end_ = 0;
    std::uint32_t host_begin_ = 0, host_end_ = 0;
    std::uint32_t path_begin_ = 0, path_end_ = 0;
    std::optional<std::uint32_t> query_begin_;     // index after '?'
    std::optional<std::uint32_t> fragment_begin_;  // index after '#'
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::None;
    bool opaque_path_ = false;
};

/// The basic URL parser (URL Standard, 4.4) with an optional base URL.
/// A failure is `std::nullopt`; the parser never throws and never aborts.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

/// Domain to ASCII (URL Standard, 3.3) with beStrict false: UTS #46 ToASCII.
/// Absent on failure.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

/// application/x-www-form-urlencoded parsing (URL Standard, 5.1).
using FormPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] FormPairs parse_form(std::string_view input);
/// application/x-www-form-urlencoded serialising (URL Standard, 5.2).
[[nodiscard]] std::string serialize_form(const FormPairs& pairs);

}  // namespace solvane
