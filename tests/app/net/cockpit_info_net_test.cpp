// The cockpit info request against the test cockpit (cockpit/server.py) over real
// TLS. Runs inside tests/e2e/hermetic.sh, which provides the cockpit under
// *.solvane.de, the names and the test CA; the labels are listed in server.py.
#include "app/cockpit_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"

namespace solvane {
namespace {

const std::string NO_CONNECTION{MSG_NO_CONNECTION};
const std::string NOT_A_COCKPIT{MSG_NOT_A_COCKPIT};

std::string host_of(std::string_view label) { return std::string(label) + "." + std::string(SERVICE_DOMAIN); }

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The requests the test cockpit recorded for one host since a moment, in order of arrival.
std::vector<nlohmann::json> recorded_requests(std::string_view label, double since)
{
    std::vector<nlohmann::json> requests;
    std::ifstream in(std::getenv("SOLVANE_COCKPIT_REQUESTS"));
    for (std::string line; std::getline(in, line);) {
        auto request = nlohmann::json::parse(line);
        if (request.at("host") == host_of(label) && request.at("time").get<double>() >= since)
            requests.push_back(std::move(request));
    }
    return requests;
}

// The outcome as one text: the brand name on success, else the message.
std::string outcome(const expected<DesktopInfo, InfoError>& result)
{
    return result ? "ok: " + result->brand_name : std::string(message(result.error()));
}

// The slow cockpits stay silent for longer than this; the limit itself is the program's
// INFO_TIME_LIMIT, injected shorter here so the test does not wait the full ten seconds.
constexpr std::chrono::seconds SHORT_LIMIT{3};

class CockpitInfoNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("SOLVANE_COCKPIT_REQUESTS"), nullptr)
            << "these tests need the test cockpit: run them through tests/e2e/hermetic.sh";
    }
};

TEST_F(CockpitInfoNet, ReadsTheRecordOfAValidCockpit)
{
    const auto info = fetch_desktop_info(address_for_label("meinbetrieb"));
    ASSERT_TRUE(info) << message(info.error());
    EXPECT_EQ(info->product, "solvane");
    EXPECT_EQ(info->brand_name, "Bäckerei Müller");
    EXPECT_EQ(info->cockpit_path, "/cockpit");
    EXPECT_EQ(info->logo_path, "/logo.png");
    EXPECT_EQ(info->identity_origins, std::vector<std::string>{"https://login.solvane.de"});
    EXPECT_FALSE(info->demo);
    EXPECT_EQ(info->minimum_app_version, "0.1.0");
}

#ifdef __linux__
std::size_t open_files()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST_F(CockpitInfoNet, LeavesNoConnectionBehind)
{
    // The first call makes what a process keeps for all calls (the resolver's, the TLS
    // backend's); the calls after it must give back all they took, their connection above all.
    ASSERT_TRUE(fetch_desktop_info(address_for_label("meinbetrieb")));
    const std::size_t before = open_files();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch_desktop_info(address_for_label("meinbetrieb")));
    EXPECT_EQ(open_files(), before);
}
#endif

TEST_F(CockpitInfoNet, AcceptsRedirectsAndLargeRecordsWithinTheLimits)
{
    struct Case {
        std::string_view label;
        std::string_view minimum_app_version;
        std::string_view why;
    };
    constexpr Case cases[] = {
        {"umgezogen", "0.1.0", "a 301 to another cockpit that answers with a valid record"},
        {"zehn-umwege", "0.1.0", "ten redirects are the most that are followed"},
        {"genau-ein-mib", "0.1.0", "a body of exactly 1 MiB is read whole"},
        {"neueversion", "9.0", "a newer required version is for the version gate to judge, not the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto info = fetch_desktop_info(address_for_label(c.label));
        ASSERT_TRUE(info) << c.label << ": " << message(info.error());
        EXPECT_EQ(info->brand_name, "Bäckerei Müller");
        EXPECT_EQ(info->minimum_app_version, c.minimum_app_version);
    }
}

TEST_F(CockpitInfoNet, ReducesEveryFailureToOneOfTwoMessages)
{
    struct Case {
        std::string_view label;
        const std::string& message;
        std::string_view why;
    };
    const Case cases[] = {
        {"unbekannt", NO_CONNECTION, "the name does not resolve"},
        {"geschlossen", NO_CONNECTION, "nothing accepts the connection"},
        {"fremdzertifikat", NO_CONNECTION, "the certificate comes from a CA the system does not trust"},
        {"elf-umwege", NO_CONNECTION, "eleven redirects are one too many"},
        {"unverschluesselt", NO_CONNECTION, "a redirect to http is not followed, although http answers there"},
        {"dateiweg", NO_CONNECTION, "a redirect to a file: URL is not followed"},
        {"fehlt", NOT_A_COCKPIT, "404"},
        {"kaputt", NOT_A_COCKPIT, "500"},
        {"ohneziel", NOT_A_COCKPIT, "a 301 without Location is the answer itself"},
        {"webseite", NOT_A_COCKPIT, "an HTML page with status 200"},
        {"leer", NOT_A_COCKPIT, "an empty body with status 200"},
        {"ohneversion", NOT_A_COCKPIT, "minimum_app_version is missing"},
        {"falschesprodukt", NOT_A_COCKPIT, "the product differs in the case of one letter"},
        {"langername", NOT_A_COCKPIT, "a brand_name of 161 bytes"},
        {"fremdanmeldung", NOT_A_COCKPIT, "an identity origin with a trailing slash"},
        {"zu-gross", NOT_A_COCKPIT, "a valid record padded to one byte over 1 MiB"},
        {"endlos", NOT_A_COCKPIT, "a body that never ends is cut off at 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome(fetch_desktop_info(address_for_label(c.label))), c.message) << c.label;
    }
}

TEST_F(CockpitInfoNet, SendsAPlainGetWithItsUserAgentAndNoCookies)
{
    // kopfzeilen sets a cookie with a 302; the second request must not carry it back.
    const double started = wall_seconds();
    ASSERT_TRUE(fetch_desktop_info(address_for_label("kopfzeilen")));
    const auto requests = recorded_requests("kopfzeilen", started);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("path"), "/api/v1/desktop/info");
    EXPECT_EQ(requests[1].at("path"), "/api/v1/desktop/info?zweiter=1");
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(request.at("method"), "GET");
        EXPECT_EQ(request.at("user_agent"), "Solvane-Programm/0.1.0");
        EXPECT_TRUE(request.at("cookie").is_null());
        // In any order; WinHTTP also announces "Connection: Keep-Alive", a header of the
        // connection rather than of the request.
        using Headers = std::set<std::pair<std::string, std::string>>;
        auto headers = request.at("headers").get<Headers>();
        headers.erase({"Connection", "Keep-Alive"});
        const Headers expected_headers = {
            {"Host", host_of("kopfzeilen")}, {"User-Agent", "Solvane-Programm/0.1.0"}, {"Accept", "*/*"}};
        EXPECT_EQ(headers, expected_headers) << "no headers beyond the client's defaults";
    }
}

TEST_F(CockpitInfoNet, TimeLimitEndsSlowAnswersAndCallsDoNotWaitForEachOther)
{
    // Each of these takes the full time limit, so they run side by side.
    struct Case {
        std::string_view label;
        const std::string& message;
        std::string_view why;
    };
    const Case cases[] = {
        {"schlaefrig", NO_CONNECTION, "no response headers within the time limit"},
        {"schlaefrig", NO_CONNECTION, "the same, at the same time"},
        {"umweg-ins-leere", NO_CONNECTION, "a redirect's headers arrived, the final answer's did not"},
        {"troepfelnd", NOT_A_COCKPIT, "the headers arrived, the time limit ran out during the body"},
    };
    const double started = wall_seconds();
    std::vector<std::future<std::pair<std::string, double>>> calls;
    for (const auto& c : cases) {
        calls.push_back(std::async(std::launch::async, [label = c.label] {
            auto result = outcome(fetch_desktop_info(address_for_label(label), SHORT_LIMIT));
            return std::pair{std::move(result), wall_seconds()};
        }));
    }
    double first_return = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        const auto [result, returned] = calls[i].get();
        EXPECT_EQ(result, cases[i].message) << cases[i].label;
        first_return = (i == 0) ? returned : std::min(first_return, returned);
    }

    // Had one call waited for another, a request would have reached the cockpit only
    // after some call had already returned.
    std::size_t slow_requests = 0;
    for (const std::string_view label : {"schlaefrig", "umweg-ins-leere", "troepfelnd"}) {
        for (const auto& request : recorded_requests(label, started)) {
            ++slow_requests;
            // Seconds since the test began, readable in a failure message.
            EXPECT_LT(request.at("time").get<double>() - started, first_return - started) << request.dump();
        }
    }
    EXPECT_EQ(slow_requests, 5u) << "two to schlaefrig, one through umweg-ins-leere to it, and one of each other";
}

}  // namespace
}  // namespace solvane
