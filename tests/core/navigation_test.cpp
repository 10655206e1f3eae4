/*
 * Checks the rules that decide what happens to an address: stay in the window, start a sign-in, go
 * to an outside program or be blocked. Most tests are tables whose rows pass through url() to the
 * function under test, with the reason for the row printed beside a failure. The decisions depend
 * on an Allowed value, which holds the cockpit's origin and the identity origins and is built by
 * make_allowed. An empty one stands for no open cockpit. The last two tests cover SharedAllowed,
 * which replaces that value as a whole, the final one with readers running against a writer.
 */
#include "core/navigation.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"

namespace solvane {
namespace {

// These strings are initialised from top to bottom, so domain has to stand above cockpit and
// identity, which are built from it.
const std::string domain(SERVICE_DOMAIN);
const std::string cockpit = "https://meinbetrieb." + domain;  // H
const std::string identity = "https://konto." + domain;       // I
const std::string asset_host(ASSET_HOST);
const std::string asset_scheme(ASSET_SCHEME);

// ADD_FAILURE is used because GoogleTest's ASSERT macros cannot return from a function with a
// result. After a bad URL the caller gets about:blank and the table goes on, so a mismatch
// reported for the same row may be only a consequence of that.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) ADD_FAILURE() << "test URL does not parse: " << text;
    return parsed ? *parsed : *parse_url("about:blank");
}

// H open, with I and H on port 8443 as its sign-in origins.
Allowed open_cockpit()
{
    // Listing the cockpit's own host with port 8443 lets the tables show that origins are compared
    // with their port. That address may load as an identity origin, but it neither starts a
    // sign-in nor gets a window as the cockpit would.
    return make_allowed(url(cockpit + "/"), {identity + "/", cockpit + ":8443"});
}

// Each row is judged twice, without and with an open cockpit. Without one, just the built-in pages
// and about:blank are allowed, and no row yields SignIn, because that needs a cockpit origin to
// match.
TEST(Classify, FollowsTheDecisionTable)
{
    using enum Decision;
    // The URL is an owning string because many rows join it from parts, and a view would outlive
    // the temporary. The reason can be a view, since it points at a literal.
    struct Case {
        std::string url;
        Decision before;  // nothing open, or after clear
        Decision open;    // cockpit H open
        std::string_view why;
    };
    // Neighbouring rows often differ in one detail. Port 443 is the https default and disappears
    // in parsing, so that row equals the cockpit. Port 8443 remains and matches the identity list,
    // while 9443 matches nothing and goes outside.
    const Case cases[] = {
        {"http://" + asset_host + "/index.html", Allow, Allow, "built-in page over http"},
        {"https://" + asset_host + "/index.html", Allow, Allow, "built-in page over https"},
        {asset_scheme + "://localhost/index.html", Allow, Allow, "built-in page under its own scheme"},
        {asset_scheme + "://LOCALHOST/index.html", Block, Block, "its host keeps its case and must be exact"},
        {asset_scheme + "://anderswo/index.html", Block, Block, "own scheme on another host"},
        {cockpit + "/", OpenOutside, Allow, "cockpit root"},
        {"https://MeinBetrieb." + domain + "/start", OpenOutside, Allow, "host in capitals is lower-cased"},
        {cockpit + ":443/", OpenOutside, Allow, "the default port is no port"},
        {cockpit + "/auth/login", OpenOutside, SignIn, "cockpit sign-in page"},
        {cockpit + "/auth/login?next=%2F#oben", OpenOutside, SignIn, "query and fragment play no part"},
        {cockpit + "/mandant/auth/login", OpenOutside, SignIn, "sign-in page under a deeper path"},
        {cockpit + "/auth/login/", OpenOutside, Allow, "trailing slash is another page"},
        {cockpit + "/AUTH/LOGIN", OpenOutside, Allow, "the path keeps its case"},
        {cockpit + "/auth%2Flogin", OpenOutside, Allow, "percent-escapes are not decoded"},
        {cockpit + ":8443/auth/login", OpenOutside, Allow, "another port is another origin, here an identity one"},
        {cockpit + ":9443/", OpenOutside, OpenOutside, "another port that is not listed"},
        {"http://meinbetrieb." + domain + "/", OpenOutside, OpenOutside, "plain http never stays"},
        {identity + "/auth/login", OpenOutside, Allow, "identity origins never start the browser sign-in"},
        {"https://example.com/auth/login", OpenOutside, OpenOutside, "a foreign sign-in page"},
        {"https://[::1]/", OpenOutside, OpenOutside, "an IPv6 host"},
        {"mailto:info@example.com", OpenOutside, OpenOutside, "mail"},
        {"tel:+4930123456", OpenOutside, OpenOutside, "telephone"},
        {"about:blank", Allow, Allow, "empty page"},
        {"about:srcdoc", Block, Block, "other about pages"},
        {"blob:" + cockpit + "/6a1e", Block, Allow, "blob made by the cockpit"},
        {"blob:" + identity + "/6a1e", Block, Block, "identity origins never count for blobs"},
        {"blob:https://example.com/6a1e", Block, Block, "blob from a foreign site"},
        {"blob:http://meinbetrieb." + domain + "/6a1e", Block, Block, "blob from the cockpit host over http"},
        {"blob:null/6a1e", Block, Block, "inner part is no URL"},
        {"data:text/html,<p>x</p>", Block, Block, "data"},
        {"javascript:alert(1)", Block, Block, "script"},
        {"file:///etc/passwd", Block, Block, "local file"},
        {"ftp://meinbetrieb." + domain + "/", Block, Block, "ftp"},
        {"wss://meinbetrieb." + domain + "/", Block, Block, "web socket"},
        {"solvane://anmeldung?code=x", Block, Block, "our own return link inside a page"},
    };
    // A default Allowed equals what SharedAllowed holds at the start and after clear(), so this
    // column covers both situations.
    const Allowed empty;
    const Allowed open = open_cockpit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed = url(c.url);
        // Comparing the names makes a failure readable, but it can tell two decisions apart only
        // while their names differ. NamesDecisionsAsTheLogShowsThem pins those names.
        EXPECT_EQ(to_string(classify(parsed, empty)), to_string(c.before)) << c.url;
        EXPECT_EQ(to_string(classify(parsed, open)), to_string(c.open)) << c.url;
    }
}

// frame_may_load gets no Allowed, so its answer cannot depend on the open cockpit. Several results
// are the reverse of classify: about:srcdoc, data and foreign blobs load in a frame though a page
// may not go there, while the built-in pages are refused.
TEST(FrameMayLoad, TakesWhatABrowserEmbedsAndNothingOfOurs)
{
    struct Case { std::string url; bool loads; std::string_view why; };
    const Case cases[] = {
        {"https://maps.example.net/embed?q=1", true, "a foreign https frame, as the cockpit chose"},
        {cockpit + "/auth/login", true, "the cockpit's sign-in page inside a frame is just a page"},
        {"about:blank", true, "empty frame"},
        {"about:srcdoc", true, "a frame's inline document"},
        {"blob:https://example.com/6a1e", true, "blob"},
        {"data:text/html,<p>x</p>", true, "data"},
        {"http://maps.example.net/embed", false, "plain http"},
        {"mailto:x@example.org", false, "mail"},
        {"tel:+4930123456", false, "telephone"},
        {"file:///etc/passwd", false, "local file"},
        {"javascript:alert(1)", false, "script"},
        {"solvane://anmeldung?code=x", false, "our link scheme"},
        {asset_scheme + "://localhost/index.html", false, "the built-in pages from a web page"},
        {"about:config", false, "other about pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(frame_may_load(url(c.url)), c.loads) << c.url;
    }
}

// The function rewrites http and https addresses whose host ends in .localhost, in whatever case
// and with or without a final dot. Port and host give way to plain localhost under the built-in
// scheme, while path, query and fragment survive. No value means that the address is left to the
// other rules.
TEST(BuiltInPageFor, MapsTheBuiltInHostToTheBuiltInScheme)
{
    struct Case { std::string url; std::optional<std::string> page; std::string_view why; };
    const Case cases[] = {
        {"http://" + asset_host + "/index.html", asset_scheme + "://localhost/index.html", "the setup page over http"},
        {"https://" + asset_host + ":8443/index.html?x=1#s", asset_scheme + "://localhost/index.html?x=1#s",
         "https, any port; query and fragment kept"},
        {"http://" + asset_host, asset_scheme + "://localhost/", "the root"},
        {"http://SOLVANE.localhost/setup.css", asset_scheme + "://localhost/setup.css", "host case does not matter"},
        {"http://x." + asset_host + "/index.html", asset_scheme + "://localhost/index.html",
         "another name under localhost: this machine, never a listener of its own"},
        {"http://" + asset_host + ".:8123/index.html", asset_scheme + "://localhost/index.html",
         "the final dot names the same host"},
        {"https://Other.LOCALHOST./x", asset_scheme + "://localhost/x", "any name under localhost, any case"},
        {"http://localhost./index.html", std::nullopt, "plain localhost with its dot"},
        {"http://localhost/index.html", std::nullopt, "plain localhost"},
        {asset_scheme + "://localhost/index.html", std::nullopt, "already the built-in scheme"},
        {"ftp://" + asset_host + "/index.html", std::nullopt, "another scheme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto page = built_in_page_for(url(c.url));
        // Both sides become an optional string, so a missing page compares as a value and href()
        // is not called on an empty result.
        EXPECT_EQ(page ? std::optional<std::string>(page->href()) : std::nullopt, c.page) << c.url;
    }
}

TEST(Classify, NamesDecisionsAsTheLogShowsThem)
{
    EXPECT_EQ(to_string(Decision::Allow), "Allow");
    EXPECT_EQ(to_string(Decision::SignIn), "SignIn");
    EXPECT_EQ(to_string(Decision::OpenOutside), "OpenOutside");
    EXPECT_EQ(to_string(Decision::Block), "Block");
}

// Window and download are separate answers. A download is accepted for the kinds of address that
// classify allows while the cockpit is open, so the sign-in page gets a window but no download,
// and a cockpit blob the reverse.
TEST(ClassifyNewWindow, GivesCockpitPagesAWindowAndSendsTheRestOutside)
{
    using enum NewWindow;
    struct Case {
        std::string url;
        NewWindow window;  // cockpit H open
        bool download;     // cockpit H open
        std::string_view why;
    };
    const Case cases[] = {
        {cockpit + "/bericht", CockpitWindow, true, "a cockpit page gets a window of its own"},
        {cockpit + "/auth/login", CockpitWindow, false, "even the sign-in page: the new window's hook decides"},
        {cockpit + ":8443/", Refuse, true, "another port of the cockpit host is an identity origin here"},
        {identity + "/konto", Refuse, true, "identity pages load in a window but open no new one"},
        {"https://example.com/", OpenOutside, false, "a foreign site goes to the browser"},
        {"mailto:info@example.com", OpenOutside, false, "mail goes to the mail program"},
        {"http://meinbetrieb." + domain + "/", OpenOutside, false, "plain http is never the cockpit"},
        {"blob:" + cockpit + "/6a1e", Refuse, true, "a blob may be saved but gets no window"},
        {asset_scheme + "://localhost/index.html", Refuse, true, "built-in pages open no window"},
        {"about:blank", Refuse, true, "an empty page opens no window"},
        {"javascript:alert(1)", Refuse, false, "script"},
        {"data:text/plain,x", Refuse, false, "data is neither opened nor saved"},
    };
    const Allowed open = open_cockpit();
    const Allowed empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed = url(c.url);
        EXPECT_EQ(classify_new_window(parsed, open), c.window) << c.url;
        EXPECT_EQ(may_download(parsed, open), c.download) << c.url;
        // Without a cockpit the test fixes just this one point and leaves open whether the address
        // is refused or sent outside.
        EXPECT_NE(classify_new_window(parsed, empty), CockpitWindow) << "no cockpit open: " << c.url;
    }
}

TEST(MakeAllowed, KeepsOnlyTheHttpsOriginsInOrder)
{
    // Capitals, the default port, the path and the query all vanish here, which leaves the same
    // text as the cockpit constant.
    const auto allowed = make_allowed(url("https://MeinBetrieb." + domain + ":443/start?x=1"),
                                      {identity + "/pfad?x=1#f", "http://alt." + domain, "kein URL", "",
                                       identity, "ftp://dateien." + domain, "https://id.example:8443/"});
    // The assertion has to stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(allowed.cockpit_origin);
    EXPECT_EQ(*allowed.cockpit_origin, cockpit);
    // Seven entries go in and three come out: identity without its path, identity again, and the
    // 8443 origin without its slash. The empty string counts as a non-URL.
    EXPECT_EQ(allowed.identity_origins, (std::vector<std::string>{identity, identity, "https://id.example:8443"}))
        << "bare origins, duplicates kept, http and non-URLs dropped";
    // An http address yields no cockpit origin at all; it is not raised to https.
    EXPECT_FALSE(make_allowed(url("http://meinbetrieb." + domain + "/"), {}).cockpit_origin);
}

TEST(SharedAllowed, ReplacesAndClearsBothFieldsTogether)
{
    SharedAllowed shared;
    EXPECT_EQ(shared.snapshot(), Allowed{}) << "starts empty";
    ASSERT_TRUE(shared.set_cockpit(url(cockpit + "/"), {identity, "https://id.example"}));
    EXPECT_EQ(shared.snapshot(), make_allowed(url(cockpit + "/"), {identity, "https://id.example"}));
    ASSERT_TRUE(shared.set_cockpit(url("https://zweiter." + domain + "/"), {}));
    EXPECT_EQ(shared.snapshot(), (Allowed{"https://zweiter." + domain, {}})) << "the old identity origins are gone too";
    shared.clear();
    EXPECT_EQ(shared.snapshot(), Allowed{});
    // The same address gives SignIn while the cockpit is open, so this shows that clear() takes
    // effect on decisions too.
    EXPECT_EQ(classify(url(cockpit + "/auth/login"), shared.snapshot()), Decision::OpenOutside);
}

TEST(SharedAllowed, ReadersNeverSeeAMixture)
{
    SharedAllowed shared;
    const auto first_url = url(cockpit + "/");
    const auto second_url = url("https://zweiter." + domain + "/");
    // The two lists differ in length and content. The first origin paired with the second list, or
    // the reverse, therefore equals neither expected value and is counted.
    const std::vector<std::string> first_ids{identity, "https://a.example"};
    const std::vector<std::string> second_ids{"https://b.example"};
    const auto first = make_allowed(first_url, first_ids);
    const auto second = make_allowed(second_url, second_ids);
    ASSERT_TRUE(shared.set_cockpit(first_url, first_ids));

    std::atomic<bool> done{false};
    std::atomic<int> mixtures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto seen = shared.snapshot();
                // The empty value is accepted because the writer also calls clear(). Anything else
                // would be a half-made change.
                if (seen != first && seen != second && seen != Allowed{}) ++mixtures;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        // Even rounds set the second cockpit and odd rounds the first, so each call changes the
        // value. EXPECT is needed here: an ASSERT would leave the function with the threads still
        // joinable, and destroying them would end the program.
        EXPECT_TRUE(i % 2 ? shared.set_cockpit(first_url, first_ids) : shared.set_cockpit(second_url, second_ids));
        // This runs after rounds 0, 100 and so on up to 1900, 20 times in all.
        if (i % 100 == 0) shared.clear();
    }
    // The flag must be set before joining, or the readers would loop forever. Joining must come
    // before the locals go away, since the threads hold references to them.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixtures.load(), 0);
}

}  // namespace
}  // namespace solvane
