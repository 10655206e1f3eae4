/*
 * Checks whether the window may step to another history entry, given the page it shows, the target
 * and the origins now allowed. One table runs may_step_in_history against three Allowed values: an
 * open cockpit with a sign-in origin, an empty value and another business's cockpit.
 */
#include "core/history.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/address.h"

namespace solvane {
namespace {

// ADD_FAILURE marks the test as failed but does not leave the function, so about:blank is returned
// to avoid dereferencing an empty result.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) ADD_FAILURE() << "test URL does not parse: " << text;
    return parsed ? *parsed : *parse_url("about:blank");
}

TEST(HistoryStep, StaysWithinTheOpenCockpit)
{
    const std::string domain(SERVICE_DOMAIN);
    const std::string cockpit = "https://meinbetrieb." + domain;
    const std::string setup = std::string(ASSET_SCHEME) + "://" + std::string(ASSET_SCHEME_HOST) + "/index.html";
    const Allowed open = make_allowed(url(cockpit + "/"), {"https://konto." + domain + "/"});
    const Allowed cleared{};  // after "set up another business"
    const Allowed other = make_allowed(url("https://anderer." + domain + "/"), {});
    // The member allowed is a reference, so the Allowed values must outlive the table.
    struct Case {
        std::string current, target;
        const Allowed& allowed;
        bool may;
        std::string_view why;
    };
    // The setup page appears as the current page with cleared and with open: the second row shows
    // that the current page alone is enough to refuse, even when the target's origin is allowed.
    const Case cases[] = {
        {cockpit + "/cockpit/berichte", cockpit + "/cockpit", open, true, "back to the previous cockpit page"},
        {cockpit + "/cockpit", cockpit + "/cockpit/berichte?x=1#a", open, true, "forward again"},
        {cockpit + "/cockpit", "https://konto." + domain + "/anmelden", open, true, "a sign-in origin's page"},
        {cockpit + "/cockpit", setup, open, false, "never back into the setup page"},
        {cockpit + "/cockpit", "http://" + std::string(ASSET_HOST) + "/index.html", open, false,
         "the setup page under its host name"},
        {setup, cockpit + "/cockpit", cleared, false, "from the setup page nothing before it is reached"},
        {setup, cockpit + "/cockpit", open, false, "not even with the cockpit still allowed"},
        {"https://anderer." + domain + "/cockpit", cockpit + "/cockpit", other, false,
         "an older cockpit's page once another is set up"},
        {cockpit + "/cockpit", "https://www.example.org/", open, false, "a foreign page"},
        {cockpit + "/cockpit", cockpit + "/auth/login", open, false, "the sign-in page goes to the browser"},
        {cockpit + "/cockpit", "data:text/html,x", open, false, "data: never in the window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(may_step_in_history(url(c.current), url(c.target), c.allowed), c.may);
    }
}

}  // namespace
}  // namespace solvane
