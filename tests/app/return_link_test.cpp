/*
 * Tests how a link coming back from the browser finishes a sign-in that waits in the shared state.
 * The fixture starts a sign-in with a clock and a random source it controls. The tests then feed
 * links in through on_second_start, as the arguments of a second program start, or straight into
 * handle_return_links. Results are read from the calls recorded by the fake windows, from the
 * captured log lines and from the verifier in the pending slot. SetUp clears the log and the
 * window calls after its own start, so a test sees only what follows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/signin.h"
#include "app/startup.h"
#include "fake_shell.h"
#include "log_capture.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::LogCapture;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Throws on a malformed address, so a mistyped test URL ends the test instead of dereferencing an
// empty result.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

constexpr std::string_view COCKPIT = "https%3A%2F%2Fmeinbetrieb.solvane.de";
// Forty characters, between the lengths 31 and 129 that are refused below.
const std::string CODE(40, 'K');

// Inserts both values unchanged, so callers pass the cockpit already percent-encoded.
std::string link(std::string_view cockpit = COCKPIT, std::string_view code = CODE)
{
    return "solvane://anmeldung?cockpit=" + std::string(cockpit) + "&code=" + std::string(code);
}

// A started sign-in on a fake monotonic clock, and the program around it.
class ReturnLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reads clock_ at each call, so a test moves time on by changing that member alone.
        app_.now = [this] { return clock_; };
        // Fixed bytes 0, 11, 22 and so on make the verifier repeatable. The cast keeps the low
        // eight bits: index 24 would give 264, stored as 8.
        app_.random = [](std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 11);
            return true;
        };
        main_ = shell_.add_window("main");
        start_sign_in(app_, url("https://meinbetrieb.solvane.de/auth/login"));
        // Drops the line and the note of the start itself, so index 0 in a test is the first
        // reaction to a link.
        log_.reset();
        main_->clear_calls();
    }
    // Copies the verifier while the lock is held; an empty string stands for an empty slot.
    std::string verifier()
    {
        std::lock_guard lock(state_.sign_in.mutex);
        return state_.sign_in.pending ? state_.sign_in.pending->verifier : "";
    }

    SignInClock::time_point clock_{1000s};
    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    // Built from the three members above, which therefore have to be declared, and so constructed,
    // before it.
    App app_{shell_, state_, log_.log};
    std::shared_ptr<testing::FakeWindow> main_;
};

TEST_F(ReturnLinkTest, AMatchingLinkIsRedeemedOnceInTheMainWindow)
{
    // Read before the link arrives, because a matching link empties the slot.
    const std::string expected_verifier = verifier();
    ASSERT_EQ(expected_verifier.size(), 43u);
    clock_ += 600s;  // exactly the lifetime still matches
    on_second_start(app_, {"/usr/bin/solvane", link()});
    // Stops the test before the two indexed reads; more calls follow when the window is brought
    // forward.
    ASSERT_GE(main_->calls().size(), 2u);
    EXPECT_EQ(main_->calls()[0], "close_note") << "the note that the sign-in runs in the browser goes";
    EXPECT_EQ(main_->calls()[1],
              "navigate https://meinbetrieb.solvane.de/auth/desktop/redeem?code=" + CODE + "&verifier=" + expected_verifier);
    // The window comes forward twice: once for the taken link and once for the second start
    // itself. The refused repeat below logs the second of these only.
    EXPECT_EQ(log_.messages(), (Strings{"Anmeldung wird im Fenster übernommen", "Hauptfenster nach vorn",
                                        "Hauptfenster nach vorn"}));
    EXPECT_EQ(verifier(), "") << "the slot is emptied";

    log_.reset();
    on_second_start(app_, {"/usr/bin/solvane", link()});
    EXPECT_EQ(log_.messages(), (Strings{"Rücksprung passt zu keiner offenen Anmeldung", "Hauptfenster nach vorn"}))
        << "a link delivered twice";
    const auto calls = main_->calls();
    // Counted over both deliveries, so the one note belongs to the repeat and the first, accepted
    // link showed none.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show_note Die Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an."), 1);
    const std::string everything = log_.text();
    EXPECT_EQ(everything.find(CODE), std::string::npos);
    EXPECT_EQ(everything.find(expected_verifier), std::string::npos);
}

TEST_F(ReturnLinkTest, RefusedLinksLeaveThePendingSignIn)
{
    const std::string pending = verifier();
    // The expected line tells two refusals apart: a well-formed link that matches no sign-in, and
    // a link that is not accepted as a return link at all.
    struct Case { std::string link; std::string_view line; std::string_view why; };
    const Case cases[] = {
        {link("https%3A%2F%2Fanderer.solvane.de"), "Rücksprung passt zu keiner offenen Anmeldung", "a foreign cockpit"},
        {"solvane://Anmeldung?cockpit=" + std::string(COCKPIT) + "&code=" + CODE,
         "Rücksprung: unbekannter oder ungültiger Link", "the host keeps its case"},
        {link(COCKPIT, std::string(31, 'a')), "Rücksprung: unbekannter oder ungültiger Link", "31 characters"},
        {link(COCKPIT, std::string(129, 'a')), "Rücksprung: unbekannter oder ungültiger Link", "129 characters"},
        {link() + "&code=" + CODE, "Rücksprung: unbekannter oder ungültiger Link", "two codes"},
        {link("https%3A%2F%2Fmeinbetrieb.solvane.de%2F"), "Rücksprung: unbekannter oder ungültiger Link",
         "a trailing slash on the cockpit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        log_.reset();
        // Called directly, without a second start, so no line about bringing the window forward is
        // added. Each link gets through url(), so it is refused as a return link and not as a URL.
        handle_return_links(app_, {url(c.link)});
        EXPECT_EQ(log_.messages(), Strings{std::string(c.line)});
    }
    // The clock now stands at 1601 seconds for a sign-in started at 1000, one second past the 600
    // that still match.
    clock_ += 601s;
    log_.reset();
    handle_return_links(app_, {url(link())});
    EXPECT_EQ(log_.messages(), Strings{"Rücksprung passt zu keiner offenen Anmeldung"}) << "601 seconds is too late";
    EXPECT_EQ(verifier(), pending) << "an expired sign-in stays until the next start";
    // Only a link that does not match says so in the window; a malformed one is nobody's sign-in.
    const Strings expired(2, "show_note Die Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.");
    // The two notes come from the foreign cockpit and from the late link; the five malformed links
    // add nothing, and no call navigates.
    EXPECT_EQ(main_->calls(), expired);
}

TEST_F(ReturnLinkTest, TheWindowSaysWhereTheSignInRuns)
{
    // The window whose page asked for the sign-in shows the note.
    auto extra = shell_.add_window("ansicht-1");
    // Replaces the sign-in from SetUp. The label picks the window that gets the note; without it,
    // as further down, the note goes to the main window.
    start_sign_in(app_, url("https://meinbetrieb.solvane.de/auth/login"), "ansicht-1");
    EXPECT_EQ(extra->calls(),
              Strings{"show_note Die Anmeldung wurde in Ihrem Browser geöffnet. Danach geht es hier weiter."});
    EXPECT_EQ(log_.messages(), Strings{"Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"});
    handle_return_links(app_, {url(link())});
    // The close is the last call here, so the asking window is not navigated afterwards.
    EXPECT_EQ(extra->calls().back(), "close_note") << "taken: the note goes";

    // No browser: no line that claims a sign-in runs, and the window says what went wrong.
    log_.reset();
    // The taken link has acted on the main window, so its calls are dropped before counting the
    // next note.
    main_->clear_calls();
    shell_.fail_open = true;
    start_sign_in(app_, url("https://meinbetrieb.solvane.de/auth/login"));
    EXPECT_EQ(log_.messages(),
              Strings{"Anmeldung: Browser konnte nicht geöffnet werden: https://meinbetrieb.solvane.de/auth/desktop/start"});
    ASSERT_EQ(main_->calls().size(), 1u);
    EXPECT_TRUE(main_->calls()[0].starts_with("show_note Der Browser konnte nicht geöffnet werden. "));
}

TEST_F(ReturnLinkTest, SecondStartsDeliverOnlyALoneLinkOfTheScheme)
{
    // In turn: no argument, a flag, a valid link followed by another argument, and a URL of
    // another scheme.
    const std::vector<Strings> no_delivery = {
        {"/usr/bin/solvane"},
        {"/usr/bin/solvane", "--autostart"},
        {"/usr/bin/solvane", link(), "mehr"},
        {"/usr/bin/solvane", "https://meinbetrieb.solvane.de/?cockpit=x&code=y"},
    };
    for (const auto& args : no_delivery) {
        SCOPED_TRACE(args.size());
        log_.reset();
        on_second_start(app_, args);
        EXPECT_EQ(log_.messages(), Strings{"Hauptfenster nach vorn"});
    }
    // Four starts with three calls each. A delivered link would add a note, a close or a
    // navigation.
    EXPECT_EQ(main_->calls(), (Strings{"unminimize", "show", "set_focus", "unminimize", "show", "set_focus",
                                       "unminimize", "show", "set_focus", "unminimize", "show", "set_focus"}));
    EXPECT_FALSE(verifier().empty());
}

TEST_F(ReturnLinkTest, ANewStartReplacesThePendingSignIn)
{
    const std::string first = verifier();
    // Other bytes than in SetUp, so that the two verifiers can be told apart.
    app_.random = [](std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out) {
        std::ranges::fill(out, 0xAB);
        return true;
    };
    // The link names only the origin, so the /mandant prefix expected in the redeem address has to
    // come from the pending sign-in.
    start_sign_in(app_, url("https://meinbetrieb.solvane.de/mandant/auth/login"));
    const std::string second = verifier();
    EXPECT_NE(second, first);
    handle_return_links(app_, {url(link())});
    // Index 0 is the note of the new start and index 1 its closing, so the navigation is at 2;
    // at() throws if the list is shorter.
    EXPECT_EQ(main_->calls().at(2), "navigate https://meinbetrieb.solvane.de/mandant/auth/desktop/redeem?code=" +
                                        CODE + "&verifier=" + second);
}

}  // namespace
}  // namespace solvane
