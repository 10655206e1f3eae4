// The cockpit info request through proxies: the desktop's answer decides the route, "direct://"
// means none, an unreachable proxy gives way to the next route, and without an answer the
// environment's variables work as they do for any libcurl program. The proxy is the test's
// own (tests/e2e/connect_proxy.py, HTTP CONNECT and SOCKS 5) on 127.0.0.2; runs inside
// tests/e2e/hermetic.sh like the other tests over the network.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cockpit_info.h"
#include "core/address.h"

extern char** environ;

namespace solvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PASSWORD = "ge:heim@Proxy";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's proxy in a process of its own, for the whole test program.
class Proxy {
public:
    explicit Proxy(std::vector<std::string> extra)
    {
        const fs::path dir = fs::path(std::getenv("SOLVANE_TEST_DIR")) / ("proxy-" + std::to_string(count_++));
        fs::create_directories(dir);
        log_ = dir / "tunnels.jsonl";
        const fs::path ready = dir / "port";
        std::vector<std::string> args = {"/usr/bin/python3", SOLVANE_SOURCE_DIR "/tests/e2e/connect_proxy.py",
                                         "--listen", "127.0.0.2:0", "--ready-file", ready, "--log", log_};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 200 && pid_ > 0 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = std::atoi(read_file(ready).c_str());
    }
    ~Proxy()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    [[nodiscard]] bool running() const { return pid_ > 0 && port_ > 0; }
    [[nodiscard]] std::string at(std::string_view scheme, std::string_view userinfo = {}) const
    {
        return std::string(scheme) + "://" + std::string(userinfo) + "127.0.0.2:" + std::to_string(port_);
    }
    /// The tunnels asked for so far, one record each.
    [[nodiscard]] std::vector<nlohmann::json> tunnels() const
    {
        std::vector<nlohmann::json> records;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    int port_ = 0;
    fs::path log_;
};

// A port on 127.0.0.2 where nothing listens.
constexpr std::string_view DEAD_PROXY = "http://127.0.0.2:9";

ProxyLookup answer(std::optional<std::vector<std::string>> proxies)
{
    return [proxies](const Url&, std::chrono::milliseconds) { return proxies; };
}

std::string outcome(const expected<DesktopInfo, InfoError>& result)
{
    return result ? "ok: " + result->brand_name : std::string(message(result.error()));
}

const std::string VALID = "ok: Bäckerei Müller";
const std::string TARGET = "meinbetrieb." + std::string(SERVICE_DOMAIN) + ":443";

class ProxyNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("SOLVANE_TEST_DIR"), nullptr) << "run through tests/e2e/hermetic.sh";
        ASSERT_TRUE(open_proxy.running());
        ASSERT_TRUE(guarded_proxy.running());
    }
    void TearDown() override { unsetenv("https_proxy"); }

    Proxy open_proxy{{}};
    Proxy guarded_proxy{{"--credentials", "anna:" + std::string(PASSWORD)}};
};

TEST_F(ProxyNet, TakesTheRouteTheDesktopNames)
{
    struct Case {
        std::string proxy;
        std::string kind;
        std::string target;
        std::string why;
    };
    const Case cases[] = {
        {open_proxy.at("http"), "CONNECT", TARGET, "an HTTP proxy, asked to CONNECT"},
        {open_proxy.at("socks"), "SOCKS5", TARGET, "GIO's any-version SOCKS: version 5, the proxy resolves the name"},
        {open_proxy.at("socks5"), "SOCKS5", TARGET, "SOCKS 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto before = open_proxy.tunnels().size();
        EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT, answer({{c.proxy}}))),
                  VALID);
        const auto tunnels = open_proxy.tunnels();
        ASSERT_EQ(tunnels.size(), before + 1);
        EXPECT_EQ(tunnels.back().at("kind"), c.kind);
        EXPECT_EQ(tunnels.back().at("target"), c.target);
        EXPECT_EQ(tunnels.back().at("outcome"), "ok");
    }
}

TEST_F(ProxyNet, SendsTheCredentialsOfTheProxyAddress)
{
    // GIO writes user and password percent-encoded into the proxy URI.
    const std::string with_password = guarded_proxy.at("http", "anna:ge%3Aheim%40Proxy@");
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT, answer({{with_password}}))),
              VALID);
    const std::string wrong = guarded_proxy.at("http", "anna:falsch@");
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT, answer({{wrong}}))),
              std::string(MSG_NO_CONNECTION));
    const auto tunnels = guarded_proxy.tunnels();
    ASSERT_EQ(tunnels.size(), 2u);
    EXPECT_EQ(tunnels[0].at("outcome"), "ok");
    EXPECT_EQ(tunnels[0].at("user"), "anna");
    EXPECT_EQ(tunnels[1].at("outcome"), "auth-required");
}

TEST_F(ProxyNet, DirectMeansNoProxyAndAnUnreachableRouteGivesWayToTheNext)
{
    // The environment names a proxy that is not there: the desktop's "direct://" wins over it.
    setenv("https_proxy", std::string(DEAD_PROXY).c_str(), 1);
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT, answer({{"direct://"}}))),
              VALID);
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT,
                                         answer({{std::string(DEAD_PROXY), open_proxy.at("http")}}))),
              VALID);
    EXPECT_EQ(open_proxy.tunnels().size(), 1u) << "the second route after the dead one";
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT,
                                         answer({{std::string(DEAD_PROXY)}}))),
              std::string(MSG_NO_CONNECTION))
        << "no route left: no silent way around the proxy";
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT,
                                         answer({{"ftp://127.0.0.2:21", open_proxy.at("http")}}))),
              VALID)
        << "a kind of proxy libcurl cannot speak is passed over";
    EXPECT_EQ(open_proxy.tunnels().size(), 2u);
}

TEST_F(ProxyNet, WithoutAnAnswerTheEnvironmentDecides)
{
    setenv("https_proxy", open_proxy.at("http").c_str(), 1);
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"), INFO_TIME_LIMIT, answer(std::nullopt))),
              VALID);
    EXPECT_EQ(outcome(fetch_desktop_info(address_for_label("meinbetrieb"))), VALID) << "no lookup at all";
    EXPECT_EQ(open_proxy.tunnels().size(), 2u);
}

}  // namespace
}  // namespace solvane
