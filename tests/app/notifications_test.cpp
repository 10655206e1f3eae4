/*
 * Checks which pages may raise desktop notifications, under which name these appear, and what a
 * click on one does. The fixture attaches the window policy to a spec before any cockpit is known.
 * The tests then move the app on through resume, connect and the tray's change entry, and ask that
 * same policy again, so its answers have to follow the app's current state, not the state at
 * attachment. Clicks are read from the calls the fake windows record.
 */
#include "app/notifications.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tray.h"
#include "app/window.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::FakeWindow;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// Throws on an address that does not parse, so a typo in a test ends that test instead of
// dereferencing an empty result.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

DesktopInfo business(std::string name)
{
    return DesktopInfo{"solvane", std::move(name), "/cockpit", std::nullopt, {"https://login.solvane.de"}, false, "0.1.0"};
}

WindowSpec main_spec()
{
    WindowSpec spec;
    spec.label = "main";
    return spec;
}

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_.config = config_.path();
        main_ = shell_.add_window("main");
        // The name depends on the host, so a heading taken from the wrong business shows up:
        // "nachrichten" gets "Café am Markt", never the bakery's name.
        app_.fetch_info = [this](const Url& address) -> expected<DesktopInfo, InfoError> {
            return business(address.host() == "meinbetrieb.solvane.de" ? "Bäckerei Müller" : "Café am Markt");
        };
        attach_window_policy(spec_, app_);
    }

    bool may(std::string_view page) const { return spec_.policy->may_notify(url(page)); }
    std::string heading(std::string_view page) const
    {
        return spec_.policy->notification_text(url(page), "Neue Bestellung", "Tisch 4").summary;
    }

    TempDir config_;
    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    // Built from the three members above it; members are initialised in declaration order, so it
    // has to stay below them.
    App app_{shell_, state_, log_.log};
    std::shared_ptr<FakeWindow> main_;
    WindowSpec spec_ = main_spec();  // any program window follows the same policy
};

TEST_F(NotificationsTest, TheOpenCockpitNotifiesUnderItsBusinessName)
{
    EXPECT_FALSE(may("https://meinbetrieb.solvane.de/cockpit")) << "before any cockpit is open";
    // With no cockpit open the heading falls back to the program's own name.
    EXPECT_EQ(heading("https://meinbetrieb.solvane.de/cockpit"), "Solvane");

    write_file(config_ / "einstellungen.json", "{\"cockpit\":\"meinbetrieb\"}");
    ASSERT_TRUE(resume(app_));
    EXPECT_TRUE(may("https://meinbetrieb.solvane.de/cockpit"));
    // The lookup names this host as a sign-in origin; being allowed in the window does not bring
    // the right to notify.
    EXPECT_FALSE(may("https://login.solvane.de/auth/login")) << "the sign-in pages the window may show";
    EXPECT_FALSE(may("solvane-app://localhost/index.html"));
    const auto text =
        spec_.policy->notification_text(url("https://meinbetrieb.solvane.de/cockpit"), "Neue Bestellung", "Tisch 4");
    EXPECT_EQ(text.summary, "Bäckerei Müller");
    // The business name takes the summary, so the page's own title moves down to become the first
    // line of the body.
    EXPECT_EQ(text.body, "Neue Bestellung\nTisch 4");
}

TEST_F(NotificationsTest, AnotherBusinessTakesTheGrantAndTheName)
{
    ASSERT_TRUE(connect(app_, "meinbetrieb"));
    ASSERT_TRUE(may("https://meinbetrieb.solvane.de/cockpit"));

    on_tray_menu(app_, "change");  // "Anderen Betrieb einrichten …", confirmed
    shell_.answer_question(true);
    EXPECT_FALSE(may("https://meinbetrieb.solvane.de/cockpit")) << "the old cockpit no longer may";
    EXPECT_EQ(heading("https://meinbetrieb.solvane.de/cockpit"), "Solvane") << "and its name is forgotten";

    ASSERT_TRUE(connect(app_, "nachrichten"));
    EXPECT_FALSE(may("https://meinbetrieb.solvane.de/cockpit"));
    EXPECT_TRUE(may("https://nachrichten.solvane.de/benachrichtigung"));
    EXPECT_EQ(heading("https://nachrichten.solvane.de/benachrichtigung"), "Café am Markt");
    EXPECT_EQ(heading("https://meinbetrieb.solvane.de/cockpit"), "Solvane")
        << "a page of the old cockpit still open is not headed with the new business's name";
}

TEST_F(NotificationsTest, AClickBringsTheWindowThatShowedItForward)
{
    main_->visible = false;  // closed into the tray
    const auto extra = shell_.add_window("ansicht-1");
    // Drops the lines written so far, so the comparisons below see only what the click logs.
    log_.reset();

    ProgramWindow(app_, "main").notification_clicked();
    EXPECT_EQ(main_->calls(), (Strings{"unminimize", "show", "set_focus"}));
    EXPECT_EQ(log_.messages(), Strings{"Hauptfenster nach vorn"});

    log_.reset();
    ProgramWindow(app_, "ansicht-1").notification_clicked();
    EXPECT_EQ(extra->calls(), (Strings{"unminimize", "show", "set_focus"}));
    // The recorded calls add up over the test: these three are still those of the first click.
    EXPECT_EQ(main_->calls().size(), 3u) << "the main window stays where it is";
    EXPECT_TRUE(log_.messages().empty());

    ProgramWindow(app_, "ansicht-2").notification_clicked();  // closed meanwhile: nothing happens
    EXPECT_EQ(extra->calls().size(), 3u);
}

}  // namespace
}  // namespace solvane
