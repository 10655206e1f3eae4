// Pages that could not be shown: the trouble page, quiet retries and their log lines,
// the offline step's retries, and windows whose drawing process ended.
#include "app/recovery.h"

#include <gtest/gtest.h>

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

const std::string RETRY = "run_script " + std::string(RETRY_SCRIPT);
constexpr std::string_view NO_CONNECTION =
    "Keine Verbindung zu Ihrem Cockpit. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.";

WindowSpec main_spec()
{
    WindowSpec spec;
    spec.label = "main";
    return spec;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = shell_.add_window("main");
        app_.now = [this] { return now_; };
        ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {}));
        attach_window_policy(spec_, app_);
        start_recovery(app_);
    }

    // What the shell does for the window: the hooks as it calls them.
    std::optional<Url> fail(std::string_view address, LoadFailure failure = LoadFailure::Unreachable)
    {
        (void)spec_.policy->navigation(url(address), Initiator::User);
        spec_.policy->page_load(PageLoad::Started, url(address));
        auto instead = spec_.policy->load_failed(url(address), failure);
        if (instead) {
            (void)spec_.policy->navigation(*instead, Initiator::Program);
            spec_.policy->page_load(PageLoad::Started, *instead);
            spec_.policy->page_load(PageLoad::Finished, *instead);
        }
        return instead;
    }
    void load(std::string_view address)
    {
        (void)spec_.policy->navigation(url(address), Initiator::User);
        spec_.policy->page_load(PageLoad::Started, url(address));
        spec_.policy->page_load(PageLoad::Finished, url(address));
    }
    void tick()
    {
        ASSERT_EQ(shell_.timers.size(), 1u) << "one timer while something waits";
        shell_.timers.begin()->second.second();
    }

    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    App app_{shell_, state_, log_.log};
    WindowSpec spec_ = main_spec();
    std::shared_ptr<FakeWindow> main_;
    SignInClock::time_point now_{std::chrono::hours(1)};
};

TEST_F(RecoveryTest, AnUnreachablePageIsOneEpisodeUntilItLoadsAgain)
{
    const auto page = fail("https://meinbetrieb.solvane.de/cockpit?token=geheim#x");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->href(),
              "solvane-app://localhost/stoerung.html?art=nicht-erreichbar")
        << "the page takes nothing from its address: the window keeps what it stands for";
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/cockpit: Allow",
                                        "Fenster main: lädt https://meinbetrieb.solvane.de/cockpit",
                                        "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit"}));
    ASSERT_EQ(shell_.timers.size(), 1u);
    EXPECT_EQ(shell_.timers.begin()->second.first, RETRY_INTERVAL);

    // The timer and a network change make the page try again; failing the same way writes nothing.
    log_.reset();
    tick();
    shell_.network_changed();
    EXPECT_EQ(main_->calls(), (Strings{RETRY, RETRY}));
    (void)fail("https://meinbetrieb.solvane.de/cockpit?token=geheim#x");
    (void)fail("https://meinbetrieb.solvane.de/cockpit?token=geheim#x");
    EXPECT_EQ(log_.messages(), Strings{});

    load("https://meinbetrieb.solvane.de/cockpit?token=geheim");
    EXPECT_EQ(log_.messages(), (Strings{"Seite wieder erreichbar: https://meinbetrieb.solvane.de/cockpit",
                                        "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit"}));
    EXPECT_TRUE(shell_.timers.empty()) << "nothing waits any more";

    // The next failure is a new episode.
    log_.reset();
    (void)fail("https://meinbetrieb.solvane.de/cockpit/berichte");
    EXPECT_EQ(log_.messages().back(), "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit/berichte");
}

TEST_F(RecoveryTest, AnEmptyGatewayAnswerIsTheCockpitsNotTheConnection)
{
    const auto gateway = fail("https://meinbetrieb.solvane.de/cockpit", LoadFailure::Gateway);
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->href(),
              "solvane-app://localhost/stoerung.html?art=keine-antwort");
    EXPECT_EQ(log_.messages().back(), "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit");
    EXPECT_FALSE(shell_.timers.empty()) << "tried again by itself, as any page that did not come";
}

TEST_F(RecoveryTest, WhatGetsNoTroublePage)
{
    // A connection that is not secure: its own page, no way on, nothing tried again.
    const auto insecure = fail("https://meinbetrieb.solvane.de/cockpit", LoadFailure::Insecure);
    ASSERT_TRUE(insecure);
    EXPECT_EQ(insecure->href(), "solvane-app://localhost/stoerung.html?art=unsicher");
    EXPECT_TRUE(shell_.timers.empty());
    // Only web addresses: a built-in page that fails gets the web view's own page.
    EXPECT_FALSE(on_load_failed(app_, "main", url("solvane-app://localhost/index.html"), LoadFailure::Unreachable));
    EXPECT_FALSE(on_load_failed(app_, "main", url("about:blank"), LoadFailure::Unreachable));

    // An episode ends quietly when the window goes to the setup page instead, or is gone.
    (void)fail("https://meinbetrieb.solvane.de/cockpit");
    load("solvane-app://localhost/index.html");
    EXPECT_TRUE(shell_.timers.empty());
    (void)on_load_failed(app_, "ansicht-1", url("https://meinbetrieb.solvane.de/x"), LoadFailure::Unreachable);
    tick();
    EXPECT_TRUE(shell_.timers.empty()) << "a closed window waits for nothing";
}

TEST_F(RecoveryTest, TheOfflineStepRetriesQuietly)
{
    testing::TempDir config;
    shell_.config = config.path();
    testing::write_file(config / "einstellungen.json", "{\"cockpit\":\"https://meinbetrieb.solvane.de/\"}");
    bool reachable = false;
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
    ASSERT_TRUE(resume(app_, true));
    ASSERT_TRUE(resume(app_, true));
    EXPECT_EQ(log_.messages(), Strings{offline_line}) << "automatic retries that fail alike write nothing";
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(log_.messages(), (Strings{offline_line, offline_line})) << "the user's own retry keeps its line";

    reachable = true;
    const auto opened = resume(app_, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->dump(), R"({"state":"opening"})");
    EXPECT_EQ(log_.messages().back(), "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet");
    EXPECT_TRUE(shell_.timers.empty());
}

TEST_F(RecoveryTest, AnEndedDisplayReloadsByItselfOncePerMinute)
{
    const Url cockpit = url("https://meinbetrieb.solvane.de/cockpit?token=geheim");
    EXPECT_EQ(spec_.policy->display_ended(cockpit), cockpit) << "the first time: the page again";
    now_ += std::chrono::seconds(30);
    const auto second = spec_.policy->display_ended(cockpit);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->href(), "solvane-app://localhost/stoerung.html?art=unterbrochen");
    EXPECT_EQ(ProgramWindow(app_, "ansicht-1").display_ended(cockpit), cockpit) << "each window counts for itself";
    now_ += std::chrono::seconds(61);
    EXPECT_EQ(spec_.policy->display_ended(cockpit), cockpit);
    EXPECT_EQ(log_.messages(), Strings(4, "Anzeige neu gestartet: https://meinbetrieb.solvane.de/cockpit"));
}

}  // namespace
}  // namespace solvane
