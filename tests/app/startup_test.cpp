/*
 * Checks the autostart flag and the order of steps at program start. The flag is tested on plain
 * argument lists; the rest runs startup_hook and on_run_event against a fake shell. Log lines show
 * the order of the steps, and the shell's counters and switches show how far a start got when one
 * of them fails. A successful hook makes the main window, then the tray icon, then registers the
 * link scheme.
 */
#include "app/startup.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "log_capture.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::LogCapture;
using Strings = std::vector<std::string>;

// The flag is found by comparing whole arguments, the first one included.
TEST(AutostartFlag, OnlyTheWholeArgumentInItsCase)
{
    struct Case { std::vector<std::string_view> args; bool autostart; std::string_view why; };
    const Case cases[] = {
        {{"/usr/bin/solvane"}, false, "no arguments"},
        {{"/usr/bin/solvane", "--autostart"}, true, "the argument"},
        {{"/usr/bin/solvane", "x", "--autostart", "--autostart"}, true, "position and repetition do not matter"},
        {{"--autostart"}, true, "the program path counts too"},
        {{"/usr/bin/solvane", "--Autostart"}, false, "another letter case"},
        {{"/usr/bin/solvane", "--autostart=1"}, false, "an appended value"},
        {{"/usr/bin/solvane", "/autostart"}, false, "a slash for the dashes"},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart_flag(c.args), c.autostart) << c.why;
}

// Adds no main window, because creating it is part of the hook under test.
class StartupTest : public ::testing::Test {
protected:
    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    App app_{shell_, state_, log_.log};
};

TEST_F(StartupTest, LinesInOrderAndTheLinkSchemeAtEveryStart)
{
    // The false passed here is the value that the first log line reports.
    ASSERT_TRUE(startup_hook(app_, false));
    on_run_event(app_, RunEvent::Ready);
    const auto messages = log_.messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "Start: Version 0.1.0, Autostart false");
    EXPECT_EQ(messages[1], "Hauptfenster wird angelegt");
    // Only the beginning is compared; the rest of the line is left open.
    EXPECT_TRUE(messages[2].starts_with("Hauptfenster angelegt: sichtbar Some(true)"));
    EXPECT_EQ(messages[3], "Hauptfenster nach vorn");
    EXPECT_EQ(messages[4], "Taskleistensymbol angelegt");
    EXPECT_EQ(messages[5], "Programm bereit");
    ASSERT_TRUE(shell_.tray);
    EXPECT_EQ(shell_.link_registrations, 1);
    on_run_event(app_, RunEvent::Exit);
    EXPECT_EQ(log_.messages().back(), "Programm beendet");
}

TEST_F(StartupTest, FailuresThatStopTheStart)
{
    // Registration is the last step, so this attempt has already made the window and the tray icon
    // when it fails.
    shell_.fail_link_registration = true;
    EXPECT_EQ(startup_hook(app_, true).error(), "Die Datei /home/anna/.config/mimeapps.list lässt sich nicht lesen.");
    shell_.fail_link_registration = false;
    // Removes the window of the first attempt, so the hook has to create one again and fail_create
    // takes effect.
    shell_.windows.clear();
    shell_.fail_create = true;
    EXPECT_FALSE(startup_hook(app_, true));
    // The 1 is the failed attempt above, which the fake counts too; this start adds none.
    EXPECT_EQ(shell_.link_registrations, 1) << "no registration without a main window";

    // Without its tray icon the program cannot be reached once its window is closed.
    shell_.windows.clear();
    shell_.fail_create = false;
    shell_.fail_tray = true;
    // The first attempt already logged the tray line, so only lines after this point are counted.
    const auto lines_before = log_.messages().size();
    EXPECT_EQ(startup_hook(app_, false).error(), "no tray");
    EXPECT_EQ(shell_.link_registrations, 1) << "the link scheme comes after the tray";
    const auto lines = log_.messages();
    EXPECT_EQ(std::count(lines.begin() + static_cast<long>(lines_before), lines.end(), "Taskleistensymbol angelegt"), 0);
}

}  // namespace
}  // namespace solvane
