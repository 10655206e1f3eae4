// The WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser, the
// serialiser, hosts, origins and application/x-www-form-urlencoded. Section numbers refer
// to the URL Standard.
//
// The standard works on scalar values. The parser works on UTF-8 bytes instead: input that
// is not valid UTF-8 is first decoded as a browser would (each ill-formed sequence becomes
// U+FFFD) and re-encoded, and from then on every code point that matters to the state
// machine is ASCII, while the others are only ever percent-encoded byte by byte (which is
// what UTF-8 percent-encoding a code point gives) or handed to the host parser.
#include "core/url.h"

#include "core/idna.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>

namespace solvane {
namespace {

constexpr int kEof = -1;

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(int c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(int c)
{
    return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// ---------------------------------------------------------------------------------------
// UTF-8 (core/utf8.h: the Encoding Standard's UTF-8 decoder, with replacement)

// The scalar value string a browser would see for these bytes, as UTF-8.
void to_scalar_values(std::string_view bytes, std::string& out)
{
    out.clear();
    out.reserve(bytes.size() + 8);
    utf8::decode(bytes, [&](char32_t cp) { utf8::append(out, cp); });
}

// ---------------------------------------------------------------------------------------
// 1.3 Percent-encoded bytes

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

constexpr bool in_encode_set_slow(unsigned char c, EncodeSet set)
{
    // The C0 control percent-encode set: C0 controls and everything above U+007E.
    if (c < 0x20 || c > 0x7E) return true;
    auto one_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return one_of(" \"<>`");
    case EncodeSet::Query: return one_of(" \"#<>");
    case EncodeSet::SpecialQuery: return one_of(" \"#<>'");
    case EncodeSet::Path: return one_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo: return one_of(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::Component: return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::Form: return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

constexpr auto kEncodeSets = [] {
    std::array<std::array<bool, 256>, 8> table{};
    for (int set = 0; set < 8; ++set)
        for (int c = 0; c < 256; ++c)
            table[set][c] = in_encode_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set));
    return table;
}();

constexpr bool in_encode_set(unsigned char c, EncodeSet set)
{
    return kEncodeSets[static_cast<int>(set)][c];
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_percent_encoded(std::string& out, unsigned char byte)
{
    out += '%';
    out += kUpperHex[byte >> 4];
    out += kUpperHex[byte & 0xF];
}

// UTF-8 percent-encode, one byte of the UTF-8 encoding at a time.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set)
{
    if (in_encode_set(byte, set))
        append_percent_encoded(out, byte);
    else
        out += static_cast<char>(byte);
}

// Percent-decode a byte sequence (1.3).
void percent_decode(std::string_view input, std::string& out)
{
    out.clear();
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) && is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
}

// ---------------------------------------------------------------------------------------
// 4.2 URL miscellaneous: special schemes and their default ports

struct SchemeInfo {
    bool special = false;
    int default_port = -1;  // -1: null
};

SchemeInfo scheme_info(std::string_view scheme)
{
    switch (scheme.size()) {
    case 2: if (scheme == "ws") return {true, 80}; break;
    case 3:
        if (scheme == "wss") return {true, 443};
        if (scheme == "ftp") return {true, 21};
        break;
    case 4:
        if (scheme == "http") return {true, 80};
        if (scheme == "file") return {true, -1};
        break;
    case 5: if (scheme == "https") return {true, 443}; break;
    default: break;
    }
    return {};
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s)
{
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// 4.1: single-dot and double-dot URL path segments.
bool is_single_dot_segment(std::string_view s)
{
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// ---------------------------------------------------------------------------------------
// 3 Hosts

// 3.2: forbidden host code points and forbidden domain code points (ASCII only).
constexpr bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct Host {
    std::string text;  // serialised
    HostKind kind = HostKind::None;
};

// 3.5: the IPv4 number parser. Values beyond 2^32 saturate; they fail later in any case.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// 3.5: the ends in a number checker.
bool ends_in_a_number(std::string_view input)
{
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

// 3.5: the IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == 4) return std::nullopt;  // more than four parts
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// 3.6: the IPv4 serializer.
void serialize_ipv4(std::uint32_t address, std::string& out)
{
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out += '.';
    }
}

// 3.5: the IPv6 parser.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto c = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (c(p) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (c(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex_digit(c(p))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c(p)));
            ++p;
            ++length;
        }
        if (c(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(c(p))) return std::nullopt;
                while (is_ascii_digit(c(p))) {
                    const int number = c(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c(p) == ':') {
            ++p;
            if (c(p) == kEof) return std::nullopt;
        } else if (c(p) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// 3.6: the IPv6 serializer, with the compressed piece index found as the standard says
// (the first longest run of at least two zero pieces).
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out)
{
    int compress = -1, longest = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char digits[4];
        const auto result = std::to_chars(digits, digits + 4, address[i], 16);
        out.append(digits, result.ptr);
        if (i != 7) out += ':';
    }
}

// 3.5: the opaque-host parser. An empty input gives the empty host.
bool parse_opaque_host(std::string_view input, Host& host)
{
    host.text.clear();
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
        append_encoded(host.text, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return true;
}

// 3.3: the domain parser with beStrict false. `domain` is a scalar value string as UTF-8.
std::optional<std::string> parse_domain(std::string_view domain)
{
    std::string result;
    if (utf8::is_ascii(domain)) {
        // An ASCII domain is lower-cased whatever Unicode ToASCII would say.
        result.resize(domain.size());
        std::transform(domain.begin(), domain.end(), result.begin(), ascii_lower);
    } else {
        std::u32string code_points;
        code_points.reserve(domain.size());
        utf8::decode(domain, [&](char32_t cp) { code_points += cp; });
        auto ascii = idna::to_ascii(code_points);
        if (!ascii) return std::nullopt;
        result = std::move(*ascii);
    }
    if (result.empty()) return std::nullopt;
    if (std::any_of(result.begin(), result.end(),
                    [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return result;
}

// 3.5: the host parser.
bool parse_host(std::string_view input, bool is_opaque, Host& host)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return false;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return false;
        host.text = "[";
        serialize_ipv6(*address, host.text);
        host.text += ']';
        host.kind = HostKind::IPv6;
        return true;
    }
    if (is_opaque) return parse_opaque_host(input, host);

    // The percent-decoding, read as UTF-8 (ill-formed sequences become U+FFFD, which the
    // domain parser rejects).
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        percent_decode(input, decoded);
        if (!utf8::is_valid(decoded)) {
            std::string fixed;
            to_scalar_values(decoded, fixed);
            decoded = std::move(fixed);
        }
        domain = decoded;
    }
    auto ascii = parse_domain(domain);
    if (!ascii) return false;
    if (ends_in_a_number(*ascii)) {
        auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4) return false;
        host.text.clear();
        serialize_ipv4(*ipv4, host.text);
        host.kind = HostKind::IPv4;
        return true;
    }
    host.text = std::move(*ascii);
    host.kind = HostKind::Domain;
    return true;
}

// ---------------------------------------------------------------------------------------
// 4.1 URL representation, as the parser builds it

struct Components {
    std::string scheme;
    std::string username;
    std::string password;
    Host host;
    std::optional<std::uint16_t> port;
    std::string path;  // the list path serialised ("/a/b"), or the opaque path
    std::size_t path_size = 0;  // number of segments of a list path
    bool opaque_path = false;
    std::string query;
    bool has_query = false;
    std::string fragment;
    bool has_fragment = false;

    void clear()
    {
        scheme.clear();
        username.clear();
        password.clear();
        host.text.clear();
        host.kind = HostKind::None;
        port.reset();
        path.clear();
        path_size = 0;
        opaque_path = false;
        query.clear();
        has_query = false;
        fragment.clear();
        has_fragment = false;
    }

    [[nodiscard]] std::string_view first_segment() const
    {
        if (path_size == 0) return {};
        const std::size_t end = path.find('/', 1);
        return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }

    void append_segment(std::string_view segment)
    {
        path += '/';
        path += segment;
        ++path_size;
    }

    // 4.2: shorten a URL's path.
    void shorten_path()
    {
        if (scheme == "file" && path_size == 1 && is_normalized_windows_drive_letter(first_segment())) return;
        if (path_size == 0) return;
        path.resize(path.rfind('/'));
        --path_size;
    }
};

// The parts of a base URL the parser reads.
struct BaseView {
    std::string_view scheme, username, password, host, path;
    HostKind host_kind = HostKind::None;
    std::optional<std::uint16_t> port;
    std::size_t path_size = 0;
    bool opaque_path = false;
    std::optional<std::string_view> query;

    explicit BaseView(const Url& url)
        : scheme(url.scheme()), username(url.username()), password(url.password()), host(url.host()),
          path(url.path()), host_kind(url.host_kind()), port(url.port()), opaque_path(url.has_opaque_path()),
          query(url.query())
    {
        if (!opaque_path) path_size = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    }

    [[nodiscard]] std::string_view first_segment() const
    {
        if (path_size == 0) return {};
        const std::size_t end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }
};

void copy_authority(Components& url, const BaseView& base)
{
    url.username = base.username;
    url.password = base.password;
    url.host.text = base.host;
    url.host.kind = base.host_kind;
    url.port = base.port;
}

void copy_path(Components& url, const BaseView& base)
{
    url.path = base.path;
    url.path_size = base.path_size;
    url.opaque_path = base.opaque_path;
}

void copy_query(Components& url, const BaseView& base)
{
    url.has_query = base.query.has_value();
    url.query = base.query.value_or(std::string_view{});
}

enum class State : std::uint8_t {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

// Buffers kept per thread, so that parsing in a loop allocates little beyond the result.
struct Scratch {
    std::string input;
    std::string buffer;
    Components url;

    // A huge input once should not keep its buffers alive for the life of the thread.
    void release_large()
    {
        constexpr std::size_t kKeep = 64 * 1024;
        for (std::string* s : {&input, &buffer, &url.username, &url.password, &url.host.text, &url.path, &url.query,
                               &url.fragment})
            if (s->capacity() > kKeep) std::string().swap(*s);
    }
};

Scratch& scratch()
{
    thread_local Scratch instance;
    return instance;
}

// 4.4, steps 1 to 3 of the basic URL parser: the input as scalar values, without leading
// and trailing C0 controls and spaces, and without ASCII tabs and newlines.
std::string_view prepare_input(std::string_view raw, std::string& storage)
{
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string_view input = raw.substr(begin, end - begin);
    const bool has_tab_or_newline = input.find_first_of("\t\n\r") != std::string_view::npos;
    const bool valid = utf8::is_ascii(input) || utf8::is_valid(input);
    if (!has_tab_or_newline && valid) return input;
    if (!valid) {
        to_scalar_values(input, storage);
    } else {
        storage.assign(input);
    }
    std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return storage;
}

}  // namespace

class UrlBuilder {
public:
    // 4.5: the URL serializer, recording where each component lands.
    static std::optional<Url> build(const Components& c)
    {
        Url url;
        std::string& h = url.href_;
        std::size_t size = c.scheme.size() + 1 + c.path.size() + (c.has_query ? c.query.size() + 1 : 0) +
                           (c.has_fragment ? c.fragment.size() + 1 : 0) + 2;
        if (c.host.kind != HostKind::None)
            size += 2 + c.username.size() + c.password.size() + 2 + c.host.text.size() + 6;
        if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        h.reserve(size);
        const auto here = [&h] { return static_cast<std::uint32_t>(h.size()); };
        h += c.scheme;
        url.scheme_end_ = here();
        h += ':';
        url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = here();
        url.host_begin_ = url.host_end_ = here();
        if (c.host.kind != HostKind::None) {
            h += "//";
            url.username_begin_ = here();
            h += c.username;
            url.username_end_ = url.password_begin_ = url.password_end_ = here();
            if (!c.password.empty()) {
                h += ':';
                url.password_begin_ = here();
                h += c.password;
                url.password_end_ = here();
            }
            if (!c.username.empty() || !c.password.empty()) h += '@';
            url.host_begin_ = here();
            h += c.host.text;
            url.host_end_ = here();
            if (c.port) {
                h += ':';
                h += std::to_string(*c.port);
            }
        } else if (!c.opaque_path && c.path_size > 1 && c.path.size() >= 2 && c.path[1] == '/') {
            // Without a host, a path whose first segment is empty would read as a host.
            h += "/.";
        }
        url.path_begin_ = here();
        h += c.path;
        url.path_end_ = here();
        if (c.has_query) {
            h += '?';
            url.query_begin_ = here();
            h += c.query;
        }
        if (c.has_fragment) {
            h += '#';
            url.fragment_begin_ = here();
            h += c.fragment;
        }
        url.port_ = c.port;
        url.host_kind_ = c.host.kind;
        url.opaque_path_ = c.opaque_path;
        return url;
    }

    static Url truncated_after_path(const Url& source)
    {
        Url url = source;
        url.href_.resize(url.path_end_);
        url.query_begin_.reset();
        url.fragment_begin_.reset();
        return url;
    }

    static void replace_query(Url& url, std::optional<std::string_view> encoded_query)
    {
        std::string fragment;
        if (url.fragment_begin_) fragment = url.href_.substr(*url.fragment_begin_);
        const bool had_fragment = url.fragment_begin_.has_value();
        url.href_.resize(url.path_end_);
        url.query_begin_.reset();
        url.fragment_begin_.reset();
        if (encoded_query) {
            url.href_ += '?';
            url.query_begin_ = static_cast<std::uint32_t>(url.href_.size());
            url.href_ += *encoded_query;
        }
        if (had_fragment) {
            url.href_ += '#';
            url.fragment_begin_ = static_cast<std::uint32_t>(url.href_.size());
            url.href_ += fragment;
        }
    }
};

namespace {

// 4.4: the basic URL parser, without url and state override (the API setters are not
// needed here). Each state quotes the standard's step briefly before its code; "c" is the
// code point at the pointer p, "buffer" the text collected since the last state change,
// and "decrease pointer by 1" is --p, so the next round sees c again.
std::optional<Url> basic_parse(std::string_view raw, const Url* base_url, Scratch& s)
{
    const std::string_view input = prepare_input(raw, s.input);
    Components& url = s.url;
    url.clear();
    std::string& buffer = s.buffer;
    buffer.clear();
    std::optional<BaseView> base;
    if (base_url != nullptr) base.emplace(*base_url);

    State state = State::SchemeStart;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;
    int default_port = -1;
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };
    const auto remaining_from = [&](std::ptrdiff_t i) {
        return i < length ? input.substr(static_cast<std::size_t>(i)) : std::string_view{};
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
        // scheme start state: "If c is an ASCII alpha, append c, lowercased, to buffer, and set
        // state to scheme state." Otherwise "set state to no scheme state and decrease pointer by 1."
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        // scheme state: "If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append
        // c, lowercased, to buffer." At ":" the buffer becomes the scheme and the state follows
        // from it (file, special, or opaque path); anything else starts over in no scheme state.
        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = buffer;
                buffer.clear();
                const SchemeInfo info = scheme_info(url.scheme);
                special = info.special;
                default_port = info.default_port;
                if (url.scheme == "file") {
                    state = State::File;
                } else if (special && base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.path.clear();
                    url.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over from the first code point.
                buffer.clear();
                state = State::NoScheme;
                p = -1;
            }
            break;

        // no scheme state: "If base is null, or base has an opaque path and c is not U+0023 (#),
        // missing-scheme-non-relative-URL validation error, return failure." Otherwise the URL is
        // relative to base: a fragment only, the relative state, or the file state.
        case State::NoScheme:
            if (!base || (base->opaque_path && c != '#')) return std::nullopt;
            if (base->opaque_path && c == '#') {
                url.scheme = base->scheme;
                special = false;
                copy_path(url, *base);
                copy_query(url, *base);
                url.has_fragment = true;
                state = State::Fragment;
            } else {
                const SchemeInfo info = scheme_info(base->scheme);
                special = info.special;
                default_port = info.default_port;
                state = base->scheme != "file" ? State::Relative : State::File;
                --p;
            }
            break;

        // special relative or authority state: "If c is U+002F (/) and remaining starts with
        // U+002F (/), then set state to special authority ignore slashes state and increase pointer
        // by 1." Otherwise "set state to relative state and decrease pointer by 1."
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        // path or authority state: "If c is U+002F (/), then set state to authority state."
        // Otherwise "set state to path state, and decrease pointer by 1."
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;

        // relative state: "Set url's scheme to base's scheme." A slash (or a backslash in a special
        // URL) goes to the relative slash state; otherwise username, password, host, port and path
        // come from base, and the query and fragment from base or from the input.
        case State::Relative:
            url.scheme = base->scheme;
            if (c == '/' || (special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_authority(url, *base);
                copy_path(url, *base);
                if (c == '?') {
                    url.has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    copy_query(url, *base);
                    url.has_fragment = true;
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.shorten_path();
                    state = State::Path;
                    --p;
                } else {
                    copy_query(url, *base);
                }
            }
            break;

        // relative slash state: "If url is special and c is U+002F (/) or U+005C (\)", set state to
        // special authority ignore slashes state; a "/" goes to the authority state; otherwise
        // url takes base's username, password, host and port, and the path state follows.
        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                copy_authority(url, *base);
                state = State::Path;
                --p;
            }
            break;

        // special authority slashes state: "If c is U+002F (/) and remaining starts with U+002F (/),
        // then set state to special authority ignore slashes state and increase pointer by 1."
        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --p;
            }
            break;

        // special authority ignore slashes state: "If c is neither U+002F (/) nor U+005C (\), then
        // set state to authority state and decrease pointer by 1." Slashes are skipped.
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;

        // authority state: at "@" the buffer so far is userinfo ("If atSignSeen is true, then prepend
        // "%40" to buffer"), split at the first ":" into username and password, percent-encoded;
        // at the end of the authority, "decrease pointer by buffer's code point length + 1, set
        // buffer to the empty string, and set state to host state."
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
                at_sign_seen = true;
                for (const char ch : buffer) {
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return std::nullopt;
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        // host state: "Otherwise, if c is U+003A (:) and insideBrackets is false", the buffer is the host
        // (parsed with the host parser) and the port state follows; at the end of the authority
        // the buffer is the host, which a special URL must have. "[" and "]" toggle insideBrackets.
        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return std::nullopt;
                if (!parse_host(buffer, !special, url.host)) return std::nullopt;
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) return std::nullopt;
                if (!parse_host(buffer, !special, url.host)) return std::nullopt;
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        // port state: "If c is an ASCII digit, append c to buffer." At the end of the authority the
        // buffer, if any, is the port: "If port is greater than 2^16 - 1, port-out-of-range
        // validation error, return failure"; the scheme's default port is no port.
        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (const char digit : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 65535) return std::nullopt;
                    }
                    if (static_cast<int>(port) == default_port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return std::nullopt;
            }
            break;

        // file state: "Set url's scheme to "file". Set url's host to the empty string." A slash or
        // backslash goes to the file slash state; otherwise a base file URL gives host, path
        // (unless the input starts with a Windows drive letter) and query.
        case State::File:
            url.scheme = "file";
            special = true;
            default_port = -1;
            url.host.text.clear();
            url.host.kind = HostKind::Empty;
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host.text = base->host;
                url.host.kind = base->host_kind;
                copy_path(url, *base);
                if (c == '?') {
                    url.has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    copy_query(url, *base);
                    url.has_fragment = true;
                    state = State::Fragment;
                } else if (c != kEof) {
                    if (!starts_with_windows_drive_letter(remaining_from(p))) {
                        url.shorten_path();
                    } else {
                        url.path.clear();
                        url.path_size = 0;
                    }
                    state = State::Path;
                    --p;
                } else {
                    copy_query(url, *base);
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        // file slash state: a second slash or backslash goes to the file host state; otherwise the
        // host comes from a base file URL, and a base path that starts with a normalized Windows
        // drive letter keeps that letter, before the path state.
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host.text = base->host;
                    url.host.kind = base->host_kind;
                    if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                        is_normalized_windows_drive_letter(base->first_segment()))
                        url.append_segment(base->first_segment());
                }
                state = State::Path;
                --p;
            }
            break;

        // file host state: at the end of the host, "if state override is not given and buffer is a
        // Windows drive letter", the buffer is the first path segment; an empty buffer is the
        // empty host; otherwise it is parsed as a host, and "localhost" becomes the empty host.
        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The buffer is not reset: it becomes the first path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host.text.clear();
                    url.host.kind = HostKind::Empty;
                    state = State::PathStart;
                } else {
                    if (!parse_host(buffer, false, url.host)) return std::nullopt;
                    if (url.host.text == "localhost") {
                        url.host.text.clear();
                        url.host.kind = HostKind::Empty;
                    }
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        // path start state: a special URL goes to the path state (a "/" or "\" is consumed);
        // "?" and "#" start the query or fragment; anything else starts the path.
        case State::PathStart:
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                url.has_query = true;
                state = State::Query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;

        // path state: at "/" (or "\" in a special URL), "?", "#" or the end, the buffer is one
        // segment: ".." removes the last one, "." adds nothing, a Windows drive letter in a file
        // URL is normalized; otherwise "UTF-8 percent-encode c using the path percent-encode set".
        case State::Path:
            if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    url.shorten_path();
                    if (!slash) url.append_segment({});
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) url.append_segment({});
                } else {
                    if (url.scheme == "file" && url.path_size == 0 && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.append_segment(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;

        // opaque path state: "If c is U+003F (?)" or "U+0023 (#)", the query or fragment starts;
        // otherwise "UTF-8 percent-encode c using the C0 control percent-encode set" and append it.
        case State::OpaquePath:
            if (c == '?') {
                url.has_query = true;
                state = State::Query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::Fragment;
            } else if (c == ' ') {
                // A space before a query or fragment is encoded, so that it survives a
                // later removal of that query or fragment.
                const int next = at(p + 1);
                if (next == '?' || next == '#')
                    url.path += "%20";
                else
                    url.path += ' ';
            } else if (c != kEof) {
                append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;

        // query state: at "#" or the end, "percent-encode after encoding, with encoding, buffer, and
        // queryPercentEncodeSet" (the special-query set for special URLs) and append it to the query.
        case State::Query:
            // The encoding is UTF-8, so percent-encoding after encoding can go byte by byte.
            if (c == '#') {
                url.has_fragment = true;
                state = State::Fragment;
            } else if (c != kEof) {
                append_encoded(url.query, static_cast<unsigned char>(c),
                               special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        // fragment state: "UTF-8 percent-encode c using the fragment percent-encode set and append
        // the result to url's fragment."
        case State::Fragment:
            if (c != kEof) append_encoded(url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            break;
        }
        if (p >= length) break;
    }
    return UrlBuilder::build(url);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Url

std::string_view Url::scheme() const
{
    return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const
{
    return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const
{
    return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::string_view Url::host() const
{
    return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::path() const
{
    return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const
{
    if (!query_begin_) return std::nullopt;
    const std::uint32_t end = fragment_begin_ ? *fragment_begin_ - 1 : static_cast<std::uint32_t>(href_.size());
    return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const
{
    if (!fragment_begin_) return std::nullopt;
    return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::is_special() const
{
    return scheme_info(scheme()).special;
}

// 4.7 Origin, serialised as HTML's serialization of an origin.
std::string Url::origin() const
{
    const std::string_view s = scheme();
    if (s == "blob") {
        // The origin of the URL in the path, when that is an http(s) or file URL.
        const auto inner = parse_url(path());
        if (inner) {
            const std::string_view inner_scheme = inner->scheme();
            if (inner_scheme == "http" || inner_scheme == "https" || inner_scheme == "file") return inner->origin();
        }
        return "null";
    }
    if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
        std::string out(s);
        out += "://";
        out += host();
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
        return out;
    }
    // "file" is left to the implementation; an opaque origin is the safe choice.
    return "null";
}

// 6.1: the URL class's getters.
std::string Url::protocol() const
{
    std::string out(scheme());
    out += ':';
    return out;
}

std::string Url::host_and_port() const
{
    std::string out(host());
    if (port_) {
        out += ':';
        out += std::to_string(*port_);
    }
    return out;
}

std::string Url::hostname() const
{
    return std::string(host());
}

std::string Url::port_text() const
{
    return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const
{
    return std::string(path());
}

std::string Url::search() const
{
    const auto q = query();
    if (!q || q->empty()) return {};
    std::string out = "?";
    out += *q;
    return out;
}

std::string Url::hash() const
{
    const auto f = fragment();
    if (!f || f->empty()) return {};
    std::string out = "#";
    out += *f;
    return out;
}

void Url::set_query(std::optional<std::string_view> serialized)
{
    if (!serialized || serialized->empty()) {
        UrlBuilder::replace_query(*this, std::nullopt);
        return;
    }
    // Encoded as the query state does (as the search setter would), which leaves an
    // application/x-www-form-urlencoded serialisation as it is and keeps "#" out.
    std::string source;
    std::string_view text = *serialized;
    if (!utf8::is_ascii(text) && !utf8::is_valid(text)) {
        to_scalar_values(text, source);
        text = source;
    }
    const EncodeSet set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) append_encoded(encoded, static_cast<unsigned char>(c), set);
    UrlBuilder::replace_query(*this, encoded);
}

Url Url::without_query_and_fragment() const
{
    return UrlBuilder::truncated_after_path(*this);
}

std::optional<Url> parse_url(std::string_view input, const Url* base)
{
    try {
        Scratch& s = scratch();
        auto url = basic_parse(input, base, s);
        s.release_large();
        return url;
    } catch (...) {
        // Only an allocation failure can get here; a parse never throws.
        return std::nullopt;
    }
}

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    try {
        if (utf8::is_ascii(domain) || utf8::is_valid(domain)) return parse_domain(domain);
        std::string fixed;
        to_scalar_values(domain, fixed);
        return parse_domain(fixed);
    } catch (...) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------
// 5 application/x-www-form-urlencoded

namespace {

void form_decode(std::string_view bytes, std::string& out)
{
    std::string plus_replaced(bytes);
    std::replace(plus_replaced.begin(), plus_replaced.end(), '+', ' ');
    std::string decoded;
    percent_decode(plus_replaced, decoded);
    if (utf8::is_ascii(decoded) || utf8::is_valid(decoded))
        out = std::move(decoded);
    else
        to_scalar_values(decoded, out);
}

void form_encode(std::string_view text, std::string& out)
{
    std::string source;
    if (!utf8::is_ascii(text) && !utf8::is_valid(text)) {
        to_scalar_values(text, source);
        text = source;
    }
    for (const char c : text) {
        if (c == ' ')
            out += '+';
        else
            append_encoded(out, static_cast<unsigned char>(c), EncodeSet::Form);
    }
}

}  // namespace

// 5.1: the application/x-www-form-urlencoded parser.
FormPairs parse_form(std::string_view input)
{
    FormPairs output;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = input.find('&', start);
        const std::string_view bytes =
            input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!bytes.empty()) {
            const std::size_t eq = bytes.find('=');
            std::string name, value;
            form_decode(bytes.substr(0, eq), name);
            if (eq != std::string_view::npos) form_decode(bytes.substr(eq + 1), value);
            output.emplace_back(std::move(name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return output;
}

// 5.2: the application/x-www-form-urlencoded serializer (UTF-8).
std::string serialize_form(const FormPairs& pairs)
{
    std::string output;
    for (const auto& [name, value] : pairs) {
        if (!output.empty()) output += '&';
        form_encode(name, output);
        output += '=';
        form_encode(value, output);
    }
    return output;
}

}  // namespace solvane
