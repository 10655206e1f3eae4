// Pages that could not be shown: the trouble page, quiet retries and their log lines,
// the offline step's retries, and windows whose drawing process ended.
#include "app/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "app/commands.h"
#include "app/window.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::FakeWindow;
using Strings = std::vector<std::string>;

Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

// The way the fake window records a script run in it. A retry is a request to the page, so it
// shows up as this call and not as a navigation.
const std::string RETRY = "run_script " + std::string(RETRY_SCRIPT);
constexpr std::string_view NO_CONNECTION =
    "Keine Verbindung zu Ihrem Cockpit. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.";

constexpr std::string_view COCKPIT = "https://meinbetrieb.solvane.de/cockpit";

// Starts each test with one main window already on the cockpit, recovery running and an empty log.
// A test then changes how the cockpit answers, plays what the user, the page or the display does,
// and reads the shown address, the timers and the log.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own clock, so the limit of one automatic reload a minute can be tried without
        // waiting.
        app_.now = [this] { return now_; };
        ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {}));
        // The main window on the cockpit, its web view driven as the GTK shell drives it.
        shell_.drive_web_views = true;
        // Asked for each load, so a change of cockpit_answers_ counts from the next load on; other
        // hosts always answer with a page.
        shell_.network = [this](const Url& address) {
            return address.host() == "meinbetrieb.solvane.de" ? cockpit_answers_ : testing::Answer::Page;
        };
        WindowSpec spec;
        spec.label = "main";
        spec.url = url(COCKPIT);
        // Has to come before the spec is moved into create_window, or the window would open
        // without the policy.
        attach_window_policy(spec, app_);
        ASSERT_TRUE(shell_.create_window(std::move(spec)));
        shell_.run_loop();
        main_ = shell_.windows.at("main");
        start_recovery(app_);
        // Leaves out the lines of the first load, so the tests can compare the whole log.
        log_.reset();
    }

    void tick()
    {
        ASSERT_EQ(shell_.timers.size(), 1u) << "one timer while something waits";
        // Runs the waiting callback at once instead of letting the interval pass; the entry holds
        // the interval first and the callback second.
        shell_.timers.begin()->second.second();
    }
    [[nodiscard]] std::string shown() const { return main_->shown() ? main_->shown()->href() : ""; }

    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    App app_{shell_, state_, log_.log};
    std::shared_ptr<FakeWindow> main_;
    testing::Answer cockpit_answers_ = testing::Answer::Page;
    SignInClock::time_point now_{std::chrono::hours(1)};
};

TEST_F(RecoveryTest, AnUnreachablePageIsOneEpisodeUntilItLoadsAgain)
{
    cockpit_answers_ = testing::Answer::Unreachable;
    // The query and the fragment are there to be lost and kept: neither may reach the trouble
    // page's address or the log, yet the window needs both to return to exactly this page.
    main_->user_clicks("https://meinbetrieb.solvane.de/cockpit/berichte?token=geheim#x");
    EXPECT_EQ(shown(), "solvane-app://localhost/stoerung.html?art=nicht-erreichbar")
        << "the page takes nothing from its address";
    EXPECT_EQ(main_->stands_for()->href(), "https://meinbetrieb.solvane.de/cockpit/berichte?token=geheim#x")
        << "the window keeps what it stands for";
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/cockpit/berichte: Allow",
                                        "Fenster main: lädt https://meinbetrieb.solvane.de/cockpit/berichte",
                                        "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit/berichte"}));
    ASSERT_EQ(shell_.timers.size(), 1u);
    EXPECT_EQ(shell_.timers.begin()->second.first, RETRY_INTERVAL);

    // The timer and a network change ask the page to try again; its tries that fail the same
    // way write nothing, and the user's reload tries the address it stands for too.
    log_.reset();
    // The tick and the network change each only run the retry script, hence two equal calls; the
    // load itself is played by page_reloads below.
    tick();
    shell_.network_changed();
    EXPECT_EQ(main_->calls(), (Strings{RETRY, RETRY}));
    main_->page_reloads();
    main_->user_reloads();
    EXPECT_EQ(shown(), "solvane-app://localhost/stoerung.html?art=nicht-erreichbar");
    EXPECT_EQ(log_.messages(), Strings{});

    cockpit_answers_ = testing::Answer::Page;
    // The retry that succeeds ends the episode: the whole address comes back, the log says so
    // once, and the timer goes.
    main_->page_reloads();
    EXPECT_EQ(shown(), "https://meinbetrieb.solvane.de/cockpit/berichte?token=geheim#x");
    EXPECT_EQ(log_.messages(), (Strings{"Seite wieder erreichbar: https://meinbetrieb.solvane.de/cockpit/berichte",
                                        "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/berichte"}));
    EXPECT_TRUE(shell_.timers.empty()) << "nothing waits any more";

    // The next failure is a new episode.
    log_.reset();
    cockpit_answers_ = testing::Answer::Unreachable;
    // The same kind of failure that stayed quiet during the retries is logged again, because a
    // page has loaded in between.
    main_->user_clicks(std::string(COCKPIT));
    EXPECT_EQ(log_.messages().back(), "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit");
}

TEST_F(RecoveryTest, AnEmptyGatewayAnswerIsTheCockpitsNotTheConnection)
{
    // The kind in the page's address differs from an unreachable cockpit, while the log line and
    // the timer are the same.
    cockpit_answers_ = testing::Answer::EmptyGateway;
    main_->user_reloads();
    EXPECT_EQ(shown(), "solvane-app://localhost/stoerung.html?art=keine-antwort");
    EXPECT_EQ(log_.messages().back(), "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit");
    EXPECT_FALSE(shell_.timers.empty()) << "tried again by itself, as any page that did not come";
}

TEST_F(RecoveryTest, WhatGetsNoTroublePage)
{
    // A connection that is not secure: its own page, no way on, nothing tried again.
    cockpit_answers_ = testing::Answer::Insecure;
    // Unlike the other failures this one starts no timer: trying again by itself is kept for pages
    // that did not come.
    main_->user_reloads();
    EXPECT_EQ(shown(), "solvane-app://localhost/stoerung.html?art=unsicher");
    EXPECT_TRUE(shell_.timers.empty());
    // Only web addresses: a built-in page that fails gets the web view's own page.
    EXPECT_FALSE(on_load_failed(app_, "main", url("solvane-app://localhost/index.html"), LoadFailure::Unreachable));
    // False leaves the failure to the web view; no trouble page is put in its place.
    EXPECT_FALSE(on_load_failed(app_, "main", url("about:blank"), LoadFailure::Unreachable));

    // An episode ends quietly when the window goes to the setup page instead, or is gone.
    cockpit_answers_ = testing::Answer::Unreachable;
    main_->user_clicks(std::string(COCKPIT));
    ASSERT_FALSE(shell_.timers.empty());
    (void)main_->navigate(url("solvane-app://localhost/index.html"));
    // The navigation above is carried out by the loop, so it has to run before the shown address
    // is read.
    shell_.run_loop();
    EXPECT_EQ(shown(), "solvane-app://localhost/index.html");
    EXPECT_TRUE(shell_.timers.empty());
    (void)on_load_failed(app_, "ansicht-1", url("https://meinbetrieb.solvane.de/x"), LoadFailure::Unreachable);
    // No window "ansicht-1" exists in this test; the reported failure alone started the timer. The
    // tick finds no window to ask and ends the wait.
    tick();
    EXPECT_TRUE(shell_.timers.empty()) << "a closed window waits for nothing";
}

TEST_F(RecoveryTest, TheOfflineStepRetriesQuietly)
{
    testing::TempDir config;
    // The fixture gives the shell no settings directory, but resume needs a stored cockpit to find
    // offline.
    shell_.config = config.path();
    testing::write_file(config / "einstellungen.json", "{\"cockpit\":\"https://meinbetrieb.solvane.de/\"}");
    bool reachable = false;
    // Holds reachable by reference, so setting it further down brings the cockpit back for the
    // next resume.
    app_.fetch_info = [&](const Url&) -> expected<DesktopInfo, InfoError> {
        if (!reachable) return unexpected(InfoError::NoConnection);
        return DesktopInfo{"solvane", "Bäckerei Müller", "/cockpit", std::nullopt, {}, false, "0.1.0"};
    };
    const std::string offline_line =
        "Cockpit https://meinbetrieb.solvane.de/ nicht erreichbar: " + std::string(NO_CONNECTION);

    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(log_.messages(), Strings{offline_line});
    tick();
    EXPECT_EQ(main_->calls(), Strings{RETRY}) << "the setup page is asked to try again";
    // The second argument marks a retry the page makes by itself. It decides only about the log
    // here: the two automatic ones add nothing, the plain call after them adds its line again.
    ASSERT_TRUE(resume(app_, true));
    ASSERT_TRUE(resume(app_, true));
    EXPECT_EQ(log_.messages(), Strings{offline_line}) << "automatic retries that fail alike write nothing";
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(log_.messages(), (Strings{offline_line, offline_line})) << "the user's own retry keeps its line";

    reachable = true;
    const auto opened = resume(app_, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->dump(), R"({"state":"opening"})");
    // A success is logged even on an automatic retry; only repeated failures stay quiet.
    EXPECT_EQ(log_.messages().back(), "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet");
    EXPECT_TRUE(shell_.timers.empty());
}

TEST_F(RecoveryTest, AnEndedDisplayReloadsByItselfOncePerMinute)
{
    // A second window on the same address, to show that the limit is kept per window and not per
    // page.
    const auto extra = main_->page_opens_window(COCKPIT);
    ASSERT_TRUE(extra);
    log_.reset();
    main_->display_crashes();
    EXPECT_EQ(shown(), COCKPIT) << "the first time: the page again";
    // Thirty seconds after the automatic reload is still within the minute, so the trouble page
    // comes instead of another reload.
    now_ += std::chrono::seconds(30);
    main_->display_crashes();
    EXPECT_EQ(shown(), "solvane-app://localhost/stoerung.html?art=unterbrochen");
    EXPECT_EQ(main_->stands_for()->href(), COCKPIT);
    extra->display_crashes();
    EXPECT_EQ(extra->shown()->href(), COCKPIT) << "each window counts for itself";
    // Now 91 seconds after the main window's first reload and 61 after its second crash, so the
    // minute is over counted from either.
    now_ += std::chrono::seconds(61);
    main_->display_crashes();
    EXPECT_EQ(shown(), COCKPIT) << "the page it stands for again";
    const auto messages = log_.messages();
    // Counts the ended displays, not the reloads: three of the main window and one of the other
    // make four, though the crash after thirty seconds led to the trouble page.
    EXPECT_EQ(std::ranges::count(messages, "Anzeige neu gestartet: https://meinbetrieb.solvane.de/cockpit"), 4);
}

}  // namespace
}  // namespace solvane
