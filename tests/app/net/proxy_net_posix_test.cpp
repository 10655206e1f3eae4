// The cockpit info request through proxies, as the desktop's proxy resolver names them: GIO's
// default resolver decides the route for every connection (the test puts its own resolver in
// as the process's default, as a desktop's settings would), "direct://" means none, an
// unreachable proxy gives way to the next route, and a resolver that never answers does not
// hold the request past its time limit. The proxy is the test's own (tests/e2e/connect_proxy.py,
// HTTP CONNECT and SOCKS 5) on 127.0.0.2; runs inside tests/e2e/hermetic.sh like the other
// tests over the network.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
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

// The desktop's proxy settings, as the current case sets them.
struct DesktopRoutes {
    std::mutex mutex;
    std::vector<std::string> routes{"direct://"};
    bool silent = false;  // never answers, not even to a cancellation: a PAC file that never comes
    std::vector<GTask*> unanswered;
};
DesktopRoutes desktop;

struct TestResolver {
    GObject parent;
};
struct TestResolverClass {
    GObjectClass parent_class;
};
void test_resolver_iface_init(GProxyResolverInterface* iface);
G_DEFINE_TYPE_WITH_CODE(TestResolver, test_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, test_resolver_iface_init))
void test_resolver_class_init(TestResolverClass*) {}
void test_resolver_init(TestResolver*) {}

gchar** current_routes()
{
    std::vector<const gchar*> routes;
    for (const auto& route : desktop.routes) routes.push_back(route.c_str());
    routes.push_back(nullptr);
    return g_strdupv(const_cast<gchar**>(routes.data()));
}

gchar** lookup(GProxyResolver*, const gchar*, GCancellable*, GError** error)
{
    std::lock_guard lock(desktop.mutex);
    if (desktop.silent) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no answer");
        return nullptr;
    }
    return current_routes();
}

void lookup_async(GProxyResolver* resolver, const gchar*, GCancellable* cancellable, GAsyncReadyCallback callback,
                  gpointer data)
{
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    std::lock_guard lock(desktop.mutex);
    if (desktop.silent) {
        desktop.unanswered.push_back(task);  // kept, never completed
        return;
    }
    g_task_return_pointer(task, current_routes(), reinterpret_cast<GDestroyNotify>(g_strfreev));
    g_object_unref(task);
}

gchar** lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

gboolean is_supported(GProxyResolver*) { return TRUE; }

void test_resolver_iface_init(GProxyResolverInterface* iface)
{
    iface->is_supported = is_supported;
    iface->lookup = lookup;
    iface->lookup_async = lookup_async;
    iface->lookup_finish = lookup_finish;
}

// Before anything in the process asks GIO for its default resolver: ours, above every other.
const bool registered = [] {
    g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, test_resolver_get_type(), "solvane-test",
                                   10000);
    return true;
}();

void name_routes(std::vector<std::string> routes, bool silent = false)
{
    std::lock_guard lock(desktop.mutex);
    desktop.routes = std::move(routes);
    desktop.silent = silent;
}

// A port on 127.0.0.2 where nothing listens.
constexpr std::string_view DEAD_PROXY = "http://127.0.0.2:9";

std::string outcome(const expected<DesktopInfo, InfoError>& result)
{
    return result ? "ok: " + result->brand_name : std::string(message(result.error()));
}

std::string fetch() { return outcome(fetch_desktop_info(address_for_label("meinbetrieb"))); }

const std::string VALID = "ok: Bäckerei Müller";
const std::string NO_CONNECTION{MSG_NO_CONNECTION};
const std::string TARGET = "meinbetrieb." + std::string(SERVICE_DOMAIN) + ":443";

class ProxyNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registered);
        ASSERT_NE(std::getenv("SOLVANE_TEST_DIR"), nullptr) << "run through tests/e2e/hermetic.sh";
        ASSERT_TRUE(open_proxy.running());
        ASSERT_TRUE(guarded_proxy.running());
    }
    void TearDown() override { name_routes({"direct://"}); }

    Proxy open_proxy{{}};
    Proxy guarded_proxy{{"--credentials", "anna:" + std::string(PASSWORD)}};
};

TEST_F(ProxyNet, TakesTheRouteTheDesktopNames)
{
    struct Case {
        std::string proxy;
        std::string kind;
        std::string why;
    };
    const Case cases[] = {
        {open_proxy.at("http"), "CONNECT", "an HTTP proxy, asked to CONNECT"},
        {open_proxy.at("socks5"), "SOCKS5", "SOCKS 5, the proxy resolves the name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto before = open_proxy.tunnels().size();
        name_routes({c.proxy});
        EXPECT_EQ(fetch(), VALID);
        const auto tunnels = open_proxy.tunnels();
        ASSERT_EQ(tunnels.size(), before + 1);
        EXPECT_EQ(tunnels.back().at("kind"), c.kind);
        EXPECT_EQ(tunnels.back().at("target"), TARGET);
        EXPECT_EQ(tunnels.back().at("outcome"), "ok");
    }
    name_routes({"direct://"});
    EXPECT_EQ(fetch(), VALID) << "no proxy";
    EXPECT_EQ(open_proxy.tunnels().size(), std::size(cases));
}

TEST_F(ProxyNet, SendsTheCredentialsOfTheProxyAddress)
{
    // GIO writes user and password percent-encoded into the proxy URI.
    name_routes({guarded_proxy.at("http", "anna:ge%3Aheim%40Proxy@")});
    EXPECT_EQ(fetch(), VALID);
    name_routes({guarded_proxy.at("http", "anna:falsch@")});
    EXPECT_EQ(fetch(), NO_CONNECTION) << "the proxy's refusal is no answer of the cockpit";

    const auto tunnels = guarded_proxy.tunnels();
    ASSERT_EQ(tunnels.size(), 2u) << "the credentials go with the first request, without waiting to be asked";
    EXPECT_EQ(tunnels[0].at("outcome"), "ok");
    EXPECT_EQ(tunnels[0].at("user"), "anna");
    EXPECT_EQ(tunnels[1].at("outcome"), "auth-required");
}

TEST_F(ProxyNet, AnUnreachableRouteGivesWayToTheNext)
{
    name_routes({std::string(DEAD_PROXY), open_proxy.at("http")});
    EXPECT_EQ(fetch(), VALID);
    EXPECT_EQ(open_proxy.tunnels().size(), 1u) << "the second route after the dead one";

    name_routes({std::string(DEAD_PROXY)});
    EXPECT_EQ(fetch(), NO_CONNECTION) << "no route left: no silent way around the proxy";

    name_routes({"ftp://127.0.0.2:21", open_proxy.at("http")});
    EXPECT_EQ(fetch(), VALID) << "a kind of proxy that cannot be spoken is passed over";
    EXPECT_EQ(open_proxy.tunnels().size(), 2u);
}

TEST_F(ProxyNet, AResolverThatNeverAnswersDoesNotHoldTheRequest)
{
    // The request's own time limit, shortened; the wait below is only a generous bound on "ends".
    constexpr std::chrono::seconds limit{2};
    name_routes({}, true);
    auto call = std::async(std::launch::async, [&] {
        return outcome(fetch_desktop_info(address_for_label("meinbetrieb"), limit));
    });
    ASSERT_EQ(call.wait_for(limit + std::chrono::seconds(30)), std::future_status::ready) << "the request hangs";
    EXPECT_EQ(call.get(), NO_CONNECTION);
    std::lock_guard lock(desktop.mutex);
    EXPECT_FALSE(desktop.unanswered.empty()) << "the resolver was asked";
}

}  // namespace
}  // namespace solvane
