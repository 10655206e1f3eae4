// The page process's rule for stopping a window's own request: only the top frame's document
// request for an address the window named, once per naming, never anything else of the page.
#include "shell/request_stop.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace solvane {
namespace {

// The number is arbitrary; the table uses PAGE + 1 as a page for which nothing was named.
constexpr std::uint64_t PAGE = 7;
// The query is part of what is matched: the same path with von=anders is not stopped.
constexpr std::string_view FOREIGN = "https://karten.example/ziel?von=skript";
constexpr std::string_view SIGN_IN = "https://mein.solvane.de/auth/login";

// The order matters, because the expected results are positions in this array: 0 for FOREIGN, 1
// for SIGN_IN.
constexpr std::array<RequestStop, 2> named = {RequestStop{PAGE, FOREIGN}, RequestStop{PAGE, SIGN_IN}};

// An empty stop means the request goes on. It has to be an optional, since 0 is a valid position
// and could not also stand for no match.
struct Case {
    OutgoingRequest request;
    std::optional<std::size_t> stop;
    std::string_view why;
};

// Most rows that go on change one fact of the first row, such as the page, the top frame's
// address, the redirect flag or the destination, so a failure points to the condition that broke.
// In the fragment row #oben is ignored and the rest equals FOREIGN, which gives 0.
const Case cases[] = {
    {{PAGE, FOREIGN, FOREIGN, false, "document"}, 0, "the window's own document for a named address"},
    {{PAGE, SIGN_IN, SIGN_IN, false, "document"}, 1, "the cockpit's sign-in page, named by the window"},
    {{PAGE, FOREIGN, FOREIGN, false, ""}, 0, "an engine that adds no fetch metadata: the top frame's address decides"},
    {{PAGE, "https://karten.example/ziel?von=skript#oben", FOREIGN, false, "document"}, 0,
     "a fragment never leaves with the request"},
    {{PAGE, FOREIGN, "https://mein.solvane.de/cockpit", false, "iframe"}, std::nullopt,
     "a frame's own load of the address goes on"},
    {{PAGE, FOREIGN, FOREIGN, false, "iframe"}, std::nullopt,
     "a frame's load while the top frame loads the same address: the destination says frame"},
    {{PAGE, FOREIGN, "https://mein.solvane.de/cockpit", false, ""}, std::nullopt,
     "not the top frame's provisional address: a frame or a subresource"},
    {{PAGE, FOREIGN, FOREIGN, false, "image"}, std::nullopt, "an image of that address is no navigation"},
    {{PAGE, FOREIGN, FOREIGN, true, "document"}, std::nullopt,
     "a redirect hop is decided by the window itself before its request"},
    {{PAGE + 1, FOREIGN, FOREIGN, false, "document"}, std::nullopt, "another window's page was named nothing"},
    {{PAGE, "https://karten.example/ziel?von=anders", "https://karten.example/ziel?von=anders", false, "document"},
     std::nullopt, "another address of the same site: not what the window named"},
    {{PAGE, "https://mein.solvane.de/cockpit", "https://mein.solvane.de/cockpit", false, "document"}, std::nullopt,
     "the program's own load of the cockpit is never stopped"},
    {{PAGE, "", "", false, "document"}, std::nullopt, "an empty address matches nothing"},
};

TEST(RequestStop, StopsOnlyTheWindowsOwnDocumentRequestForANamedAddress)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(matching_stop(named, c.request), c.stop);
    }
}

TEST(RequestStop, NothingNamedStopsNothing)
{
    // The same request as the first row of the table, which is stopped there at position 0; the
    // empty list alone makes the difference.
    EXPECT_EQ(matching_stop({}, {PAGE, FOREIGN, FOREIGN, false, "document"}), std::nullopt);
}

TEST(RequestStop, TheStoppedAddressIsKnownAgainAtTheLoadsFailure)
{
    // The marker has to be told from ordinary addresses and from about:blank, or another load's
    // failure would be taken for a stopped request.
    EXPECT_TRUE(is_stopped_request(STOPPED_REQUEST_ADDRESS));
    EXPECT_FALSE(is_stopped_request("https://karten.example/ziel"));
    EXPECT_FALSE(is_stopped_request("about:blank"));
}

}  // namespace
}  // namespace solvane
