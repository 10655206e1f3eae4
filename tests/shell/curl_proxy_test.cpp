// GIO's proxy URIs as libcurl takes them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/linux/curl_proxy.h"

namespace solvane::platform {
namespace {

TEST(CurlProxy, SaysInLibcurlsWordsWhatTheDesktopNames)
{
    struct Case {
        std::string_view gio;
        std::optional<std::string> curl;
        std::string_view why;
    };
    const Case cases[] = {
        {"direct://", "", "no proxy: empty, which also keeps libcurl from the environment's proxy"},
        {"DIRECT://", "", "schemes are case-insensitive"},
        {"http://proxy.firma.de:3128", "http://proxy.firma.de:3128", "an HTTP proxy"},
        {"http://anna:ge%3Aheim@proxy:8080", "http://anna:ge%3Aheim@proxy:8080", "credentials stay encoded"},
        {"https://proxy:443", "https://proxy:443", "a proxy spoken to over TLS"},
        {"socks://proxy:1080", "socks5h://proxy:1080", "any SOCKS version: 5, the proxy resolves the name"},
        {"socks5://proxy:1080", "socks5h://proxy:1080", "GIO hands SOCKS 5 proxies the name"},
        {"socks4a://proxy:1080", "socks4a://proxy:1080", "SOCKS 4a"},
        {"socks4://proxy:1080", "socks4://proxy:1080", "SOCKS 4 resolves here"},
        {"ftp://proxy:21", std::nullopt, "a kind libcurl does not take as a proxy"},
        {"http://", std::nullopt, "no host"},
        {"proxy:3128", std::nullopt, "no scheme"},
        {"http://proxy:3128\r\nX: y", std::nullopt, "no control characters reach libcurl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(curl_proxy(c.gio), c.curl) << c.gio;
    }
}

}  // namespace
}  // namespace solvane::platform
