// The navigation tracker over event sequences as the web views report them: what leaves
// before the decision, what the hook hears, what the page-load hook is told.
#include "shell/navigation_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "shell/shell.h"

namespace solvane {
namespace {

// Kept in the form href() returns, closing slash included, because later tests compare it as plain
// text with shown()->href().
constexpr std::string_view COCKPIT = "https://mein.solvane.de/";

// Text that does not parse is recorded as a failure, and about:blank takes its place, so callers
// can use the result unchecked and the test runs on instead of dereferencing nothing.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *parse_url("about:blank");
}

// The tracker is wired to the program's own rule functions, so an expected step below depends on
// both. A change to classify or may_step_in_history can fail a row without any change to the
// tracker.
NavigationRules rules()
{
    // Static, so it is built on the first call and outlives the trackers made from these rules.
    // The lambdas use it without a capture, which a static local permits; a reference captured to
    // a plain local would dangle once this function returns.
    static const Allowed allowed = make_allowed(url(COCKPIT), {"https://id.example/"});
    return NavigationRules{
        .classify = [](const Url& u) { return classify(u, allowed); },
        .frame_may_load = [](const Url& u) { return frame_may_load(u); },
        .local_address = [](const Url& u) { return built_in_page_for(u); },
        .is_own_page = [](const Url& u) { return u.scheme() == ASSET_SCHEME; },
        .history_step = [](const Url& from, const Url& to) { return may_step_in_history(from, to, allowed); },
    };
}

// The defaults describe the vaguest event: no particular kind, no redirect, and no knowledge of
// whether the window or a frame navigates. A test names just the facts that matter to it.
NavigationStart start(std::string_view to, Initiator by, NavigationKind kind = NavigationKind::Other,
                      FrameScope scope = FrameScope::Unknown, bool redirect = false)
{
    // Designated initialisers must follow the order in which the members are declared, so scope
    // stands before kind here although the parameters have them the other way round.
    return NavigationStart{.url = url(to), .initiator = by, .scope = scope, .kind = kind, .redirect = redirect};
}

// A main window showing a cockpit page, loaded by the program.
NavigationTracker showing_cockpit(bool discard = false)
{
    // The calls keep the order of a load: announcement, navigation, the hook's answer, start,
    // response, commit, end. Because the question is put and answered at the navigation, response
    // and commit return Go and do not ask again. The checks are EXPECT because the ASSERT macros
    // need a function that returns void.
    NavigationTracker tracker(rules(), discard);
    (void)tracker.program_load(url(COCKPIT));
    EXPECT_EQ(tracker.navigation(start(COCKPIT, Initiator::Program)).step, Step::Ask);
    EXPECT_EQ(tracker.answered(true).step, Step::Go);
    EXPECT_EQ(tracker.load_started(url(COCKPIT)).step, Step::Go);
    EXPECT_EQ(tracker.response(url(COCKPIT), FrameScope::Window).step, Step::Go);
    EXPECT_EQ(tracker.committed(url(COCKPIT)).step, Step::Go);
    EXPECT_EQ(tracker.finished(true).report, PageLoad::Finished);
    return tracker;
}

// One event and the step it must get. The last member is the trace text that tells a failing row
// from its neighbours, several of which share an address.
struct First {
    std::string_view to;
    Initiator by;
    NavigationKind kind;
    FrameScope scope;
    Step step;
    std::string_view why;
};

// Navigations as they arrive before their first request, the window showing the cockpit.
constexpr First firsts[] = {
    {"https://mein.solvane.de/kunden", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Go,
     "the cockpit's own pages stay, whoever asks"},
    {"https://id.example/login", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Go,
     "an identity origin may load, in the window or a frame"},
    {"https://fremd.example/", Initiator::User, NavigationKind::Link, FrameScope::Unknown, Step::HandOver,
     "a click to another site goes to the browser before any request"},
    {"https://fremd.example/", Initiator::User, NavigationKind::Form, FrameScope::Unknown, Step::HandOver,
     "a form sent by hand to another site: the browser gets the address, the body stays"},
    {"https://mein.solvane.de/auth/login", Initiator::User, NavigationKind::Link, FrameScope::Unknown,
     Step::HandOver, "the sign-in link: the browser sign-in, and no request from the window"},
    {"https://mein.solvane.de/auth/login", Initiator::Page, NavigationKind::Other, FrameScope::Unknown,
     Step::Go, "the cockpit's script, or a frame showing the cockpit's sign-in: settled when the window's load starts"},
    {"https://mein.solvane.de/auth/login", Initiator::Page, NavigationKind::Other, FrameScope::Window,
     Step::HandOver, "known to be the window: the sign-in, before any request"},
    {"http://fremd.example/", Initiator::User, NavigationKind::Link, FrameScope::Unknown, Step::HandOver,
     "plain http by a click: the browser, before any request"},
    {"http://fremd.example/", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Refuse,
     "plain http by script: no request, no browser (a frame may not load it either)"},
    {"mailto:a@b.example", Initiator::Page, NavigationKind::Link, FrameScope::Unknown, Step::Refuse,
     "a synthetic click on a mail link (no gesture) opens nothing"},
    {"tel:+491234", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Refuse,
     "a frame's telephone link by script opens nothing"},
    {"mailto:a@b.example", Initiator::User, NavigationKind::Link, FrameScope::Unknown, Step::HandOver,
     "a real click on a mail link reaches the mail program"},
    {"https://fremd.example/", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Go,
     "a frame's own content from another site, or the window's script: one request, settled at its response"},
    {"https://mein.solvane.de:8443/", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Refuse,
     "another port of the shown host would carry its cookies: refused unasked"},
    {"https://fremd.example/post", Initiator::Page, NavigationKind::Form, FrameScope::Unknown, Step::Refuse,
     "a form sent by script to another site never leaves"},
    {"http://solvane.localhost/index.html", Initiator::Page, NavigationKind::Other, FrameScope::Unknown,
     Step::Refuse, "a script never reaches the built-in pages through their host name"},
    {"http://solvane.localhost/index.html", Initiator::Page, NavigationKind::Link, FrameScope::Unknown,
     Step::Refuse, "nor a synthetic click"},
    {"http://solvane.localhost/index.html", Initiator::User, NavigationKind::Link, FrameScope::Frame, Step::Refuse,
     "nor a click inside a frame"},
    {"http://solvane.localhost/index.html", Initiator::User, NavigationKind::Link, FrameScope::Unknown,
     Step::LoadInstead, "the user's click: the built-in page, loaded by the program, no request to the name"},
    {"solvane-app://localhost/stoerung.html?art=unsicher", Initiator::Page, NavigationKind::Other,
     FrameScope::Unknown, Step::Refuse, "no page loads the program's own scheme"},
    {"solvane-app://localhost/index.html", Initiator::User, NavigationKind::Link, FrameScope::Unknown, Step::Refuse,
     "not even by a click"},
    {"https://mein.solvane.de/alt", Initiator::User, NavigationKind::History, FrameScope::Unknown, Step::Go,
     "back within the cockpit"},
    {"solvane-app://localhost/index.html", Initiator::User, NavigationKind::History, FrameScope::Unknown,
     Step::Refuse, "back onto the setup page: never"},
    {"https://fremd.example/", Initiator::User, NavigationKind::History, FrameScope::Unknown, Step::Refuse,
     "back to another site: refused, not handed to the browser"},
    {"https://fremd.example/", Initiator::Page, NavigationKind::Other, FrameScope::Frame, Step::Go,
     "a frame known as such may show another site"},
    {"mailto:a@b.example", Initiator::Page, NavigationKind::Link, FrameScope::Frame, Step::Refuse,
     "a known frame's synthetic click reaches no program"},
    {"https://fremd.example/", Initiator::Page, NavigationKind::Other, FrameScope::Window, Step::HandOver,
     "known to be the window: decided before the request, even without a gesture"},
    {"https://mein.solvane.de/x", Initiator::Page, NavigationKind::Other, FrameScope::Window, Step::Ask,
     "the window's own navigation within the cockpit: the hook logs and allows it"},
};

// Rows that share an address show which fact decides. The foreign https site asked for by the page
// is Go while the scope is unknown, since it may be a frame's, but HandOver once the scope is
// Window. A user's link to it is HandOver at once, and a user's history step to it is Refuse.
TEST(NavigationTracker, DecidesBeforeTheFirstRequest)
{
    for (const auto& row : firsts) {
        SCOPED_TRACE(row.why);
        // A new tracker for each row, because a navigation leaves state behind: a load let go, or
        // an address the program is to load, could change how the next row is judged.
        auto tracker = showing_cockpit();
        const auto verdict = tracker.navigation(start(row.to, row.by, row.kind, row.scope));
        EXPECT_EQ(verdict.step, row.step);
        // These steps put the matter to the hook, so they must carry the address and who caused
        // it. The ASSERT guards the dereference after it and ends the whole test, leaving later
        // rows unrun.
        if (row.step == Step::HandOver || row.step == Step::Ask) {
            ASSERT_TRUE(verdict.address);
            EXPECT_EQ(verdict.address->href(), url(row.to).href());
            EXPECT_EQ(verdict.initiator, row.by);
        }
    }
}

TEST(NavigationTracker, BuiltInHostClickLoadsThePageByTheProgram)
{
    auto tracker = showing_cockpit();
    // Port 8123 does not keep the host from being recognised and is dropped from the result, while
    // /index.html?x=1 carries over unchanged.
    const auto verdict = tracker.navigation(start("http://solvane.localhost:8123/index.html?x=1", Initiator::User,
                                                  NavigationKind::Link));
    ASSERT_EQ(verdict.step, Step::LoadInstead);
    EXPECT_EQ(verdict.address->href(), "solvane-app://localhost/index.html?x=1");
    // The program's load comes back as a navigation: asked once, as the program's.
    const auto again = tracker.navigation(start("solvane-app://localhost/index.html?x=1", Initiator::Page));
    // The event says Page, yet it counts as the program's, because the tracker remembers the
    // address it gave with LoadInstead. Without that memory this would be a page loading the
    // program's own scheme, which the table above expects to be refused.
    EXPECT_EQ(again.step, Step::Ask);
    EXPECT_EQ(again.initiator, Initiator::Program);
}

TEST(NavigationTracker, RedirectOfTheWindowsLoadIsRefusedAndHandedOverAtItsEnd)
{
    auto tracker = showing_cockpit();
    // A click within the cockpit, answered by a redirect to the sign-in, then to the identity service.
    EXPECT_EQ(tracker.navigation(start("https://mein.solvane.de/anmelden", Initiator::User, NavigationKind::Link)).step,
              Step::Go);
    // From this start until the load ends, a redirect is judged as the window's and not as a
    // frame's.
    EXPECT_EQ(tracker.load_started(url("https://mein.solvane.de/anmelden")).step, Step::Go);
    EXPECT_EQ(tracker.navigation(start("https://id.example/authorize", Initiator::User, NavigationKind::Link,
                                       FrameScope::Unknown, true))
                  .step,
              Step::Go)
        << "an identity origin may be a hop";
    const auto hop = tracker.navigation(
        start("https://mein.solvane.de/auth/login", Initiator::User, NavigationKind::Link, FrameScope::Unknown, true));
    // The refused hop is not handed over on the spot. The tracker keeps it until the failure of
    // the cancelled load brings it out.
    EXPECT_EQ(hop.step, Step::Refuse) << "refused before its request";
    const auto end = tracker.failed(url("https://mein.solvane.de/anmelden"), FailureKind::Cancelled);
    ASSERT_EQ(end.step, Step::HandOver);
    // The failure names /anmelden, where the load began, but the verdict carries /auth/login, the
    // hop that was refused, together with the initiator of the original click.
    EXPECT_EQ(end.address->href(), "https://mein.solvane.de/auth/login");
    EXPECT_EQ(end.initiator, Initiator::User);
    EXPECT_EQ(tracker.answered(false).step, Step::Refuse);
    EXPECT_FALSE(tracker.finished(true).report) << "nothing was loaded";
}

TEST(NavigationTracker, RedirectsOfFramesAfterTheWindowCommitted)
{
    auto tracker = showing_cockpit();
    // No load of the window under way: a hop to another site is a frame's.
    EXPECT_EQ(tracker.navigation(start("https://video.example/b", Initiator::Page, NavigationKind::Other,
                                       FrameScope::Unknown, true))
                  .step,
              Step::Go);
    // Differs from the hop before it in the scheme alone. Plain http is refused for a frame too,
    // so it need not be known whose redirect it is.
    EXPECT_EQ(tracker.navigation(start("http://video.example/b", Initiator::Page, NavigationKind::Other,
                                       FrameScope::Unknown, true))
                  .step,
              Step::Refuse);
    // The redirect flag decides here: without it the same event is Go in the table, left open
    // until the window's load starts.
    EXPECT_EQ(tracker.navigation(start("https://mein.solvane.de/auth/login", Initiator::Page, NavigationKind::Other,
                                       FrameScope::Unknown, true))
                  .step,
              Step::Refuse)
        << "a frame's redirect never starts a sign-in";
    // The final dot is another spelling of the same host name. A user's click on a link gives
    // LoadInstead for the undotted name; arriving as a redirect, even that is refused.
    EXPECT_EQ(tracker.navigation(start("http://solvane.localhost./", Initiator::User, NavigationKind::Link,
                                       FrameScope::Unknown, true))
                  .step,
              Step::Refuse)
        << "nor reaches the built-in host";
}

TEST(NavigationTracker, UnaskedLoadIsStoppedWhenItTurnsOutToBeTheWindows)
{
    // Two reasons for one path: the first address is another site's, the second is the cockpit's
    // own but begins a sign-in. Either could be a frame's content, so both are let go at first.
    for (const std::string_view to : {"https://fremd.example/", "https://mein.solvane.de/auth/login"}) {
        SCOPED_TRACE(to);
        auto tracker = showing_cockpit();
        const auto let_go = tracker.navigation(start(to, Initiator::Page));
        EXPECT_EQ(let_go.step, Step::Go);
        EXPECT_TRUE(let_go.stop_if_window) << "the window's own request for it is to be stopped before it leaves";
        // It was the window: stopped at its start, before any redirect or response; the hook
        // hears of it as the page's script's. (WebKitGTK names the page still shown there.)
        const auto at_start = tracker.load_started(url(COCKPIT));
        // The start named the cockpit, not the address let go, so no match by address is possible
        // and the load last let go is taken. Judged by the name alone, this would pass as an
        // ordinary cockpit load.
        ASSERT_EQ(at_start.step, Step::HandOver);
        EXPECT_EQ(at_start.initiator, Initiator::Page);
        const auto settled = tracker.answered(false);
        EXPECT_EQ(settled.step, Step::Refuse);
        EXPECT_FALSE(settled.report);
        // The identity origin is a permitted hop in the redirect test above. Here it is refused
        // because the load it belongs to has been stopped: the state of the load outranks the
        // address.
        EXPECT_EQ(tracker.navigation(start("https://id.example/authorize", Initiator::Page, NavigationKind::Other,
                                           FrameScope::Unknown, true))
                      .step,
                  Step::Refuse)
            << "a redirect that still comes is not followed";
        // The stopped load still reports its failure. The hand-over was given at the start
        // already, so a second one here would pass the same address on twice.
        EXPECT_EQ(tracker.failed(url(to), FailureKind::Cancelled).step, Step::Refuse) << "heard once";
        // This load never reached a commit, so the cockpit remains the page shown.
        EXPECT_EQ(tracker.shown()->href(), COCKPIT) << "the window stays on its page";
    }
}

// Navigations that go ahead as they are: nothing of them is stopped in the page process.
constexpr First plain_goes[] = {
    {"https://mein.solvane.de/kunden", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Go,
     "the cockpit's own page, whoever asks"},
    {"https://id.example/login", Initiator::Page, NavigationKind::Other, FrameScope::Unknown, Step::Go,
     "an identity origin may load in the window"},
    {"https://fremd.example/", Initiator::Page, NavigationKind::Other, FrameScope::Frame, Step::Go,
     "a frame known as such"},
    {"https://mein.solvane.de/alt", Initiator::User, NavigationKind::History, FrameScope::Unknown, Step::Go,
     "a step back within the cockpit"},
};

TEST(NavigationTracker, OnlyALoadLetGoAsPossiblyAFramesIsToBeStoppedForTheWindow)
{
    // The loop compares with Step::Go directly and does not read the step in the row, so a row
    // expecting anything else does not belong in this table.
    for (const auto& row : plain_goes) {
        SCOPED_TRACE(row.why);
        auto tracker = showing_cockpit();
        const auto verdict = tracker.navigation(start(row.to, row.by, row.kind, row.scope));
        EXPECT_EQ(verdict.step, Step::Go);
        EXPECT_FALSE(verdict.stop_if_window);
    }
    // The program's own load of an address it would otherwise hand over is its own decision.
    auto tracker = showing_cockpit();
    (void)tracker.program_load(url("https://fremd.example/"));
    // The announcement makes this Ask, where a user's link to the same site would be HandOver. If
    // the go-ahead carried stop_if_window, the very load the program wanted would be stopped.
    EXPECT_EQ(tracker.navigation(start("https://fremd.example/", Initiator::Program)).step, Step::Ask);
    EXPECT_FALSE(tracker.answered(true).stop_if_window);
}

TEST(NavigationTracker, TheWindowsLoadIsTheOneLetGoForItsAddressOrTheLast)
{
    auto tracker = showing_cockpit();
    // Two loads are open when the window starts: this one by the page's script, and the click on
    // /b. The foreign one must not be taken for the window's, or the start would give HandOver.
    EXPECT_EQ(tracker.navigation(start("https://fremd.example/frame", Initiator::Page)).step, Step::Go);
    EXPECT_EQ(tracker.navigation(start("https://mein.solvane.de/b", Initiator::User, NavigationKind::Link)).step,
              Step::Go);
    EXPECT_EQ(tracker.load_started(url("https://mein.solvane.de/b")).step, Step::Go) << "named: that one";
    // The initiator shows which of the two was taken: User belongs to the click on /b, Page to the
    // foreign address.
    EXPECT_EQ(tracker.response(url("https://mein.solvane.de/b"), FrameScope::Window).initiator, Initiator::User);
}

TEST(NavigationTracker, FramesShowTheCockpitsSignInPageWithoutASignIn)
{
    auto tracker = showing_cockpit();
    // The same event as in the stop test above, where a load_started after it leads to HandOver.
    // Leaving that call out is what makes this a frame's load.
    EXPECT_EQ(tracker.navigation(start("https://mein.solvane.de/auth/login", Initiator::Page)).step, Step::Go);
    // No start of the window's load: it is a frame's, and its response is a frame's.
    EXPECT_EQ(tracker.response(url("https://mein.solvane.de/auth/login"), FrameScope::Frame).step, Step::Go);
}

TEST(NavigationTracker, FrameResponsesAreSilent)
{
    auto tracker = showing_cockpit();
    // No navigation comes before these responses and none is needed: a frame's response is judged
    // by its own address. Neither result is Ask, so the hook is not troubled with frames.
    EXPECT_EQ(tracker.response(url("https://fremd.example/frame"), FrameScope::Frame).step, Step::Go);
    EXPECT_EQ(tracker.response(url("http://fremd.example/frame"), FrameScope::Frame).step, Step::Refuse);
}

TEST(NavigationTracker, PageLoadReportsOfAnAllowedLoad)
{
    auto tracker = showing_cockpit();
    EXPECT_EQ(tracker.navigation(start("https://mein.solvane.de/b", Initiator::User, NavigationKind::Link)).step,
              Step::Go);
    EXPECT_EQ(tracker.load_started(url("https://mein.solvane.de/b")).step, Step::Go);
    // The click was Go without a question, as it could still have been a frame's. A response with
    // scope Window settles that, so the hook is asked here, and Started is reported with its
    // answer.
    ASSERT_EQ(tracker.response(url("https://mein.solvane.de/b"), FrameScope::Window).step, Step::Ask);
    const auto allowed = tracker.answered(true);
    EXPECT_EQ(allowed.step, Step::Go);
    EXPECT_EQ(allowed.report, PageLoad::Started);
    EXPECT_FALSE(tracker.committed(url("https://mein.solvane.de/b")).report) << "reported at its response already";
    // Started was reported for this load and Finished never follows, so a listener cannot count on
    // the two coming in pairs.
    EXPECT_EQ(tracker.finished(false).report, std::nullopt) << "a certificate that did not pass: not loaded";
}

TEST(NavigationTracker, HistoryRestoreWithoutResponseIsAskedAtItsCommit)
{
    auto tracker = showing_cockpit();
    ASSERT_EQ(tracker.navigation(start(COCKPIT, Initiator::User, NavigationKind::History)).step, Step::Go);
    EXPECT_EQ(tracker.load_started(url(COCKPIT)).step, Step::Go);
    // A restored page brings no response, so the question moves to the commit. After an answered
    // response, as in the test above, the commit would no longer ask.
    ASSERT_EQ(tracker.committed(url(COCKPIT)).step, Step::Ask);
    const auto verdict = tracker.answered(true);
    EXPECT_EQ(verdict.step, Step::Go);
    EXPECT_EQ(verdict.report, PageLoad::Started);
    EXPECT_EQ(tracker.finished(true).report, PageLoad::Finished);
    // may_step applies the history_step rule from the page now shown to the target, without any
    // navigation event.
    EXPECT_TRUE(tracker.may_step(url("https://mein.solvane.de/x")));
    EXPECT_FALSE(tracker.may_step(url("solvane-app://localhost/index.html")));
}

TEST(NavigationTracker, NoPageCommitsTheProgramsScheme)
{
    auto tracker = showing_cockpit();
    // No program_load announced this address; in the failure test below an announced page of the
    // same scheme gets Go at its start and commit. The commit is refused in its own right, and
    // shown() keeps the cockpit.
    EXPECT_EQ(tracker.load_started(url("solvane-app://localhost/stoerung.html?art=unsicher")).step, Step::Refuse);
    EXPECT_EQ(tracker.committed(url("solvane-app://localhost/stoerung.html?art=unsicher")).step, Step::Refuse);
    EXPECT_EQ(tracker.shown()->href(), COCKPIT);
}

TEST(NavigationTracker, FailureShowsTheProgramsPageWhichStandsForItsAddress)
{
    auto tracker = showing_cockpit();
    const Url page = url("https://mein.solvane.de/liste");
    ASSERT_EQ(tracker.navigation(start(page.href(), Initiator::User, NavigationKind::Link)).step, Step::Go);
    EXPECT_EQ(tracker.load_started(page).step, Step::Go);
    // Failed before any response: the navigation is settled at its failure.
    ASSERT_EQ(tracker.failed(page, FailureKind::Insecure).step, Step::Ask);
    // Permission does not turn into Go, since the load has already failed: the answer brings
    // Step::Failure with the reason given to failed(). Started is reported all the same, and the
    // finish after it adds nothing.
    const auto failure = tracker.answered(true);
    ASSERT_EQ(failure.step, Step::Failure);
    EXPECT_EQ(failure.failure, LoadFailure::Insecure);
    EXPECT_EQ(failure.report, PageLoad::Started);
    EXPECT_FALSE(tracker.finished(true).report);

    // The program's own page for it, which knows nothing of the address in its own URL.
    const Url own = url("solvane-app://localhost/stoerung.html");
    // The failed address and the reason travel as extra arguments, because the page's own URL
    // holds neither. The tracker keeps them for stands_for() and standing_failure().
    ASSERT_EQ(tracker.program_load(own, page, LoadFailure::Insecure).step, Step::Go);
    // Asked although the event names the page as initiator, because program_load announced it just
    // before. Unannounced, the program's scheme is refused to a page.
    ASSERT_EQ(tracker.navigation(start(own.href(), Initiator::Page)).step, Step::Ask);
    ASSERT_EQ(tracker.answered(true).step, Step::Go);
    EXPECT_EQ(tracker.load_started(own).step, Step::Go);
    EXPECT_EQ(tracker.response(own, FrameScope::Window).step, Step::Go);
    EXPECT_EQ(tracker.committed(own).step, Step::Go);
    (void)tracker.finished(true);
    ASSERT_TRUE(tracker.stands_for());
    EXPECT_EQ(tracker.stands_for()->href(), page.href());
    EXPECT_EQ(tracker.standing_failure(), LoadFailure::Insecure);
    EXPECT_EQ(tracker.reload_target()->href(), page.href()) << "F5 and the tray try the address again";
    // Reloading in place would fetch the failure page again, so the reload has to be a program
    // load of /liste.
    EXPECT_TRUE(tracker.reload_by_program());
    EXPECT_TRUE(tracker.may_step(url("https://mein.solvane.de/"))) << "back from it as from the page it stands for";

    // The page's own reload (its button) tries the address, as the program's load.
    const auto reload = tracker.navigation(start(own.href(), Initiator::User, NavigationKind::Reload));
    // The reload event names the failure page, and the verdict puts /liste in its place.
    ASSERT_EQ(reload.step, Step::LoadInstead);
    EXPECT_EQ(reload.address->href(), page.href());
    // As with the built-in host, the address given with LoadInstead is remembered, so the load
    // that follows is the program's though the event says Page.
    EXPECT_EQ(tracker.navigation(start(page.href(), Initiator::Page)).initiator, Initiator::Program);
}

TEST(NavigationTracker, EmptyGatewayErrorIsAFailureOfTheWindow)
{
    auto tracker = showing_cockpit();
    (void)tracker.program_load(url(COCKPIT));
    ASSERT_EQ(tracker.navigation(start(COCKPIT, Initiator::Page)).step, Step::Ask);
    (void)tracker.answered(true);
    EXPECT_EQ(tracker.load_started(url(COCKPIT)).step, Step::Go);
    // The third argument marks the empty gateway error. Refusing the response ends in a
    // cancellation, which by itself does not tell the cause, so the tracker keeps it: failed()
    // with Cancelled then gives Failure with Gateway, where the stop test gets a mere Refuse.
    const auto response = tracker.response(url(COCKPIT), FrameScope::Window, true);
    EXPECT_EQ(response.step, Step::Refuse);
    EXPECT_EQ(response.report, PageLoad::Started);
    const auto failure = tracker.failed(url(COCKPIT), FailureKind::Cancelled);
    EXPECT_EQ(failure.step, Step::Failure);
    EXPECT_EQ(failure.failure, LoadFailure::Gateway);
}

TEST(NavigationTracker, ExtraWindowWithoutPageIsDiscardedOnce)
{
    // The second argument lets the tracker ask for the window to be discarded while it has shown
    // no page.
    NavigationTracker tracker(rules(), true);
    (void)tracker.program_load(url("https://mein.solvane.de/auth/login"));
    const auto first = tracker.navigation(start("https://mein.solvane.de/auth/login", Initiator::Page));
    ASSERT_EQ(first.step, Step::Ask);
    const auto refused = tracker.answered(false);
    EXPECT_EQ(refused.step, Step::Refuse);
    // The hook refused the first load, so the window would stay empty. The flag comes with this
    // verdict alone; the refused mail link after it does not repeat it.
    EXPECT_TRUE(refused.discard_window);
    EXPECT_FALSE(tracker.navigation(start("mailto:x@y.example", Initiator::Page)).discard_window) << "once";

    // A separate tracker, since the first has used up its one discard. A download also leaves a
    // new window without a page.
    NavigationTracker download(rules(), true);
    EXPECT_TRUE(download.download_started().discard_window);

    // Discarding is switched on here too, but a page is shown, so a refused link leaves the window
    // open.
    auto with_page = showing_cockpit(true);
    EXPECT_FALSE(with_page.navigation(start("tel:1", Initiator::Page)).discard_window);
}

}  // namespace
}  // namespace solvane
