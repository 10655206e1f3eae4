/*
 * Checks the tray icon, its menu and what each entry does. create_tray hands the fake shell a
 * TraySpec, and the tests play the user by calling the on_click and on_menu handlers stored in it.
 * Effects are read from the main window's recorded calls, the shell's own calls, the settings file
 * in a temporary folder and the allowed origins in the shared state. Changing the business takes
 * two steps: the menu entry only asks, and the answer carries it out.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/window.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::LogCapture;
using testing::TempDir;
using testing::read_file;
using Strings = std::vector<std::string>;

// Throws on a malformed address instead of handing an empty result on.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

// Leaves building the tray to the tests, since several must set the shell's autostart state first.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_.config = config_.path();
        main_ = shell_.add_window("main");
    }
    // Returns void because ASSERT_TRUE can only be used in such a function.
    void build() { ASSERT_TRUE(create_tray(app_)); }
    // Needs build() first: until then there is no tray whose handler could be called.
    void choose(std::string_view id) { shell_.tray->spec.on_menu(id); }
    /// "Anderen Betrieb einrichten …", answered in its question.
    void change(bool confirmed)
    {
        choose("change");
        // The menu handler has returned by now with only the question open; this answer runs the
        // rest.
        shell_.answer_question(confirmed);
    }

    TempDir config_;
    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    App app_{shell_, state_, log_.log};
    std::shared_ptr<testing::FakeWindow> main_;
};

TEST_F(TrayTest, IconAndMenuAsTheUserSeesThem)
{
    // Set before build(), as the mark is read while the menu is made.
    shell_.autostart = true;
    build();
    const TraySpec& spec = shell_.tray->spec;
    EXPECT_EQ(spec.id, "solvane");
    EXPECT_EQ(spec.tooltip, "Solvane");
    struct Row { TrayEntryKind kind; std::string_view id, text; bool checked; };
    const Row expected[] = {
        {TrayEntryKind::Item, "open", "Cockpit öffnen", false},
        {TrayEntryKind::Item, "reload", "Neu laden", false},
        {TrayEntryKind::Separator, "", "", false},
        {TrayEntryKind::Check, "autostart", "Mit dem Computer starten", true},
        {TrayEntryKind::Item, "change", "Anderen Betrieb einrichten \xE2\x80\xA6", false},  // U+2026, not three dots
        {TrayEntryKind::Separator, "", "", false},
        {TrayEntryKind::Item, "quit", "Solvane beenden", false},
    };
    // Equal lengths are required first, because the loop indexes both lists with the same i.
    ASSERT_EQ(spec.menu.size(), std::size(expected));
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spec.menu[i].kind, expected[i].kind);
        EXPECT_EQ(spec.menu[i].id, expected[i].id);
        EXPECT_EQ(spec.menu[i].text, expected[i].text);
        EXPECT_EQ(spec.menu[i].checked, expected[i].checked);
    }
    EXPECT_EQ(log_.messages(), Strings{"Taskleistensymbol angelegt"});
}

TEST_F(TrayTest, AnUnreadableStartEntryShowsNoMark)
{
    // The entry is on as well, so a mark would appear if the failed read were ignored.
    shell_.autostart = true;
    shell_.autostart_unreadable = true;
    build();
    // Index 3 is the autostart entry, after open, reload and the first separator.
    EXPECT_FALSE(shell_.tray->spec.menu[3].checked);
}

TEST_F(TrayTest, LeftClickBringsTheWindowBackAndNothingElseDoes)
{
    build();
    shell_.tray->spec.on_click(TrayClick::Middle);
    EXPECT_TRUE(main_->calls().empty());
    shell_.tray->spec.on_click(TrayClick::Left);
    EXPECT_EQ(main_->calls(), (Strings{"unminimize", "show", "set_focus"}));
    EXPECT_EQ(log_.messages().back(), "Hauptfenster nach vorn");
}

TEST_F(TrayTest, OpenAndReload)
{
    build();
    choose("open");
    EXPECT_EQ(main_->calls(), (Strings{"unminimize", "show", "set_focus"}));
    choose("reload");
    // The calls of open are still in the list. Reload adds its script first and then the three
    // calls that bring the window forward.
    EXPECT_EQ(main_->calls(), (Strings{"unminimize", "show", "set_focus", "run_script window.location.reload()",
                                       "unminimize", "show", "set_focus"}));

    // Without a main window only the log line of bringing it forward is left.
    shell_.windows.clear();
    const auto before = log_.messages().size();
    choose("reload");
    // Exactly one more line: a reload without a window logs nothing of its own.
    EXPECT_EQ(log_.messages().size(), before + 1);
    EXPECT_EQ(log_.messages().back(), "Hauptfenster nach vorn");
}

TEST_F(TrayTest, ChangeForgetsTheBusinessAndShowsTheSetupPage)
{
    ASSERT_TRUE(save_settings(shell_, Stored{"https://meinbetrieb.solvane.de/"}));
    // The business is held in two places, the file and the allowed origins, and the change has to
    // clear both.
    ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {"https://login.solvane.de"}));
    build();
    change(true);
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), "{\n  \"cockpit\": null\n}");
    EXPECT_FALSE(state_.allowed.snapshot().cockpit_origin);
    EXPECT_TRUE(state_.allowed.snapshot().identity_origins.empty());
    // The setup page is loaded before the window comes forward.
    EXPECT_EQ(main_->calls(), (Strings{"navigate solvane-app://localhost/index.html", "unminimize", "show", "set_focus"}));
}

TEST_F(TrayTest, ChangeGoesOnWhenTheSettingsCannotBeWrittenOrTheWindowIsGone)
{
    ASSERT_TRUE(save_settings(shell_, Stored{"https://meinbetrieb.solvane.de/"}));
    const auto stored = read_file(config_ / "einstellungen.json");
    ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {}));
    build();
    // The path leads through a regular file, so no folder can be made there. The check below reads
    // through config_ and still finds the old file.
    shell_.config = config_ / "einstellungen.json" / "kein-ordner";  // cannot be created
    change(true);
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), stored) << "the old address stays stored";
    EXPECT_FALSE(state_.allowed.snapshot().cockpit_origin);
    EXPECT_EQ(main_->calls().front(), "navigate solvane-app://localhost/index.html");

    shell_.config = config_.path();
    // The first change cleared the origins, so they are set again; otherwise the check after the
    // second change would prove nothing.
    ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {}));
    shell_.windows.clear();
    const auto lines = log_.messages().size();
    change(true);
    // The business is forgotten even though no window is left to show the setup page.
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), "{\n  \"cockpit\": null\n}");
    EXPECT_FALSE(state_.allowed.snapshot().cockpit_origin);
    EXPECT_EQ(log_.messages().size(), lines) << "no window, so nothing is brought forward";
}

TEST_F(TrayTest, ChangeAsksFirstAndCancellingChangesNothing)
{
    ASSERT_TRUE(save_settings(shell_, Stored{"https://meinbetrieb.solvane.de/"}));
    const auto stored = read_file(config_ / "einstellungen.json");
    // A rewrite with the same bytes would pass the content check but move this time.
    const auto written = std::filesystem::last_write_time(config_ / "einstellungen.json");
    ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {"https://login.solvane.de"}));
    build();
    choose("change");
    ASSERT_EQ(shell_.questions.size(), 1u);
    // These references into the list are used only before the answer; the later question is read
    // through back().
    const auto& [label, question] = shell_.questions[0];
    EXPECT_EQ(label, "main");
    EXPECT_EQ(question.title, "Anderen Betrieb einrichten?");
    // Without the business's name from its info record, the stored address names it.
    EXPECT_EQ(question.text, "meinbetrieb.solvane.de wird aus diesem Programm entfernt. Danach brauchen Sie den "
                             "Kurznamen oder den Einladungslink des neuen Betriebs.");
    EXPECT_EQ(question.cancel, "Abbrechen");
    EXPECT_EQ(question.confirm, "Anderen Betrieb einrichten");
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), stored) << "nothing before the answer";

    shell_.answer_question(false);
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), stored);
    EXPECT_EQ(std::filesystem::last_write_time(config_ / "einstellungen.json"), written) << "nothing written";
    EXPECT_EQ(state_.allowed.snapshot().cockpit_origin, "https://meinbetrieb.solvane.de");
    EXPECT_TRUE(main_->calls().empty());

    // The open cockpit's business is named by its name.
    {
        std::lock_guard lock(state_.business.mutex);
        // The origin is that of the cockpit opened above. The block ends the lock before choose
        // runs the handler that needs this name; a handler taking the same mutex would otherwise
        // wait on its own thread.
        state_.business.business = Business{"https://meinbetrieb.solvane.de", "Bäckerei Müller"};
    }
    choose("change");
    EXPECT_TRUE(shell_.questions.back().second.text.starts_with("Bäckerei Müller wird aus diesem Programm entfernt."));
}

TEST_F(TrayTest, AutostartTogglesAndTheMarkShowsWhatTheSystemReports)
{
    // The first three fields set up the fake shell; calls and mark are what choosing the entry
    // must lead to.
    struct Case {
        bool enabled, unreadable, write_fails;
        Strings calls;
        bool mark;
        std::string_view why;
    };
    // The mark follows the state read back, not the wish. In the fourth case enabling is tried,
    // the write fails, the entry is still off, and so the mark is false.
    const Case cases[] = {
        {false, false, false, {"enable_autostart"}, true, "off: switched on"},
        {true, false, false, {"disable_autostart"}, false, "on: switched off"},
        {false, true, false, {"enable_autostart"}, false, "unreadable: enabling is tried, no mark while unreadable"},
        {false, false, true, {"enable_autostart"}, false, "the entry cannot be written: the mark stays off"},
        {true, false, true, {"disable_autostart"}, true, "the entry cannot be removed: the mark stays on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        shell_.autostart = c.enabled;
        shell_.autostart_unreadable = c.unreadable;
        shell_.autostart_write_fails = c.write_fails;
        shell_.calls.clear();
        // Builds a new tray each time round, so marks holds just the one update of this case.
        build();
        choose("autostart");
        EXPECT_EQ(shell_.calls, c.calls);
        ASSERT_EQ(shell_.tray->marks.size(), 1u);
        EXPECT_EQ(shell_.tray->marks[0], std::make_pair(std::string("autostart"), c.mark));
    }
}

TEST_F(TrayTest, QuitEndsWithZeroAndUnknownIdsDoNothing)
{
    build();
    // Ids are matched whole: another letter case or a trailing space is not quit. The empty id is
    // the one the separators carry.
    for (const std::string_view id : {"Quit", "quit ", "", "separator", "öffnen"}) choose(id);
    EXPECT_FALSE(shell_.exit_code);
    EXPECT_TRUE(main_->calls().empty());
    EXPECT_TRUE(shell_.calls.empty());
    // Quitting must not depend on the window being visible.
    main_->visible = false;
    choose("quit");
    // The code was unset before, so a 0 here shows that the exit was asked for.
    EXPECT_EQ(shell_.exit_code, 0);
}

}  // namespace
}  // namespace solvane
