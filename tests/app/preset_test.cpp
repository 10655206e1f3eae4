// The administrator's preset as the program applies it: the first start without the setup
// page, a fixed business that no command or tray press can change, a forced start entry.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/tray.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

// A preset with the members given; the rest as an administrator leaves them out.
Preset make(std::optional<std::string> cockpit = std::nullopt, bool fixed = false, std::optional<bool> autostart = std::nullopt)
{
    // An empty autostart is not the same as false: false forces the start entry off, empty leaves
    // the user's own choice alone.
    return Preset{std::move(cockpit), fixed, autostart};
}

using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// The tests compare the settings file byte for byte, so these hold the writer's exact layout: two
// spaces of indent and no newline at the end.
constexpr std::string_view MEIN_FILE = "{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}";
constexpr std::string_view ANDER_FILE = "{\n  \"cockpit\": \"https://anderer.solvane.de/\"\n}";
// A null cockpit stands for a business the user cleared, which resume treats differently from a
// file that does not exist yet.
constexpr std::string_view CLEARED_FILE = "{\n  \"cockpit\": null\n}";

// Runs the commands against a fake shell, a settings file in a temporary directory and a stubbed
// cockpit lookup. Each test sets app_.preset itself, and several change it between two calls to
// play a later start with another preset.
class PresetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_.config = config_.path();
        main_ = shell_.add_window("main");
        app_.fetch_info = [this](const Url& address) -> expected<DesktopInfo, InfoError> {
            // Recorded before the error is considered, so fetched_ also holds the lookups that
            // fail, and an empty list proves that no cockpit was asked.
            fetched_.push_back(address.href());
            if (fetch_error_) return unexpected(*fetch_error_);
            return DesktopInfo{"solvane", "Bäckerei Müller", "/cockpit", std::nullopt, {}, false, "0.1.0"};
        };
    }

    void store(std::string_view bytes) { write_file(config_ / "einstellungen.json", std::string(bytes)); }
    // Empty when there is no file, so "nothing stored" stays distinct from a file with no content.
    std::optional<std::string> stored_file() const
    {
        if (!std::filesystem::exists(config_ / "einstellungen.json")) return std::nullopt;
        return read_file(config_ / "einstellungen.json");
    }

    TempDir config_;
    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    App app_{shell_, state_, log_.log};
    std::shared_ptr<testing::FakeWindow> main_;
    // Read at each lookup: setting or resetting it between two calls plays a cockpit that goes
    // away or comes back.
    std::optional<InfoError> fetch_error_;
    std::vector<std::string> fetched_;
};

TEST_F(PresetTest, AFirstStartTakesThePresetAsEnteredAndConfirmed)
{
    // Mixed case on purpose: the stored address and the navigation below both carry the host in
    // lower case.
    app_.preset.cockpit = "MeinBetrieb";
    const auto result = resume(app_);
    // The streamed error is evaluated only when the check fails, so error() is not read from a
    // result that holds a value.
    ASSERT_TRUE(result) << result.error();
    // Comparing the whole text also shows that no further member is sent, such as the "fixed" a
    // fixed business adds.
    EXPECT_EQ(result->dump(), R"({"state":"opening"})");
    EXPECT_EQ(stored_file(), MEIN_FILE);
    // The file keeps only the root; the path /cockpit comes from the lookup's answer.
    EXPECT_EQ(main_->calls(), Strings{"navigate https://meinbetrieb.solvane.de/cockpit"});
    EXPECT_EQ(log_.messages(), (Strings{"Voreinstellung übernommen: https://meinbetrieb.solvane.de/",
                                        "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"}));

    // The next start finds it stored: nothing to take again.
    log_.reset();
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(log_.messages(), Strings{"Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"});
}

TEST_F(PresetTest, AnInvitationLinkInThePresetOpensTheLinkOnce)
{
    app_.preset.cockpit = "https://meinbetrieb.solvane.de/einladung?code=x";
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(stored_file(), MEIN_FILE) << "the root is stored, as connect stores it";
    // The path and the code go to the window alone; the file above has neither.
    EXPECT_EQ(main_->calls(), Strings{"navigate https://meinbetrieb.solvane.de/einladung?code=x"});
}

TEST_F(PresetTest, OfflineAndUpdateStepsComeAsUsualAndStoreNothing)
{
    app_.preset.cockpit = "meinbetrieb";
    fetch_error_ = InfoError::NoConnection;
    const auto offline = resume(app_);
    ASSERT_TRUE(offline);
    // Being offline is a step the setup page shows, not an error: resume still returns a value.
    EXPECT_EQ((*offline)["state"], "offline");
    EXPECT_FALSE(stored_file());
    EXPECT_TRUE(main_->calls().empty());

    fetch_error_.reset();
    // The preset is unchanged. As the failed try stored nothing, this call is still a first start
    // and takes the preset again.
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(stored_file(), MEIN_FILE) << "the retry takes it once the cockpit answers";
}

TEST_F(PresetTest, AnUnusablePresetShowsTheSetupPageWithTheReason)
{
    // An empty answer means the lookup would succeed, so the first case can fail on the address
    // alone; the second has a good address and fails on the cockpit's answer.
    struct Case {
        std::string_view cockpit;
        std::optional<InfoError> answer;
        std::string_view reason;
        std::string_view why;
    };
    const Case cases[] = {
        {"http://meinbetrieb.solvane.de", std::nullopt, "Die Adresse muss mit https:// beginnen.", "a bad address"},
        {"unbekannt", InfoError::NotACockpit,
         "Unter dieser Adresse antwortet kein Solvane-Cockpit. Bitte prüfen Sie die Schreibweise.", "not a cockpit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        log_.reset();
        app_.preset.cockpit = std::string(c.cockpit);
        fetch_error_ = c.answer;
        const auto result = resume(app_);
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)["state"], "setup");
        // The page gets the reason wrapped in a message about the preset, while the log line below
        // carries the bare reason.
        EXPECT_EQ((*result)["message"], preset_unusable_message(c.reason));
        EXPECT_EQ(log_.messages(), (Strings{"Voreinstellung ungültig: " + std::string(c.reason),
                                            "Einrichtungsseite: noch kein Betrieb eingerichtet"}));
        // The next case depends on this too: a stored business would win over its preset, and the
        // preset would not be tried.
        EXPECT_FALSE(stored_file());
    }
    // Not fixed: the user may set up a business of their own, which later starts keep.
    fetch_error_.reset();
    // The unusable preset is still set here; as long as it is not fixed, it does not stand in the
    // way of connect.
    ASSERT_TRUE(connect(app_, "anderer"));
    EXPECT_EQ(stored_file(), ANDER_FILE);
}

TEST_F(PresetTest, StoredCockpitWinsUnlessTheBusinessIsFixed)
{
    store(ANDER_FILE);
    app_.preset.cockpit = "meinbetrieb";
    ASSERT_TRUE(resume(app_));
    // Only the last call is compared, because the window's list grows over both starts of this
    // test.
    EXPECT_EQ(main_->calls().back(), "navigate https://anderer.solvane.de/cockpit");
    EXPECT_EQ(stored_file(), ANDER_FILE);

    // The same preset and the same stored file as before; this flag alone turns the result around.
    app_.preset.business_fixed = true;
    const auto fixed = resume(app_);
    ASSERT_TRUE(fixed);
    // The page is told that the business is fixed by a member that is absent otherwise.
    EXPECT_EQ(fixed->dump(), R"({"state":"opening","fixed":true})");
    EXPECT_EQ(main_->calls().back(), "navigate https://meinbetrieb.solvane.de/cockpit");
    EXPECT_EQ(stored_file(), MEIN_FILE) << "replaced by the preset's";
}

TEST_F(PresetTest, AfterTheUserClearedTheBusinessThePresetWaitsUnlessFixed)
{
    store(CLEARED_FILE);
    app_.preset.cockpit = "meinbetrieb";
    const auto result = resume(app_);
    ASSERT_TRUE(result);
    // No message here, unlike with an unusable preset: the setup page opens without a complaint.
    EXPECT_EQ(result->dump(), R"({"state":"setup"})") << "the user asked for the setup page";
    // The waiting preset is not even looked up.
    EXPECT_TRUE(fetched_.empty());

    // Fixed outweighs the cleared entry: the preset's business is stored in place of the null.
    app_.preset.business_fixed = true;
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(stored_file(), MEIN_FILE);
}

TEST_F(PresetTest, AFixedBusinessRefusesEveryOtherAddressInTheCommands)
{
    // The file is what is stored before the commands run, empty for none; refused is expected of
    // both commands alike.
    struct Case {
        Preset preset;
        std::optional<std::string_view> file;
        std::string_view input;
        bool refused;
        std::string_view why;
    };
    // A fixed preset that names a cockpit decides by that name, otherwise by the stored one, and
    // with neither any business may come. So with "anderer" stored and "anderer" entered, the
    // third case is refused because the preset names "meinbetrieb", while the fifth, whose preset
    // names none, is accepted.
    const Case cases[] = {
        {make("meinbetrieb", true), std::nullopt, "anderer", true, "another business than the preset's"},
        {make("meinbetrieb", true), std::nullopt, "https://meinbetrieb.solvane.de/einladung?c=1", false,
         "the preset's own, as a link"},
        {make("meinbetrieb", true), ANDER_FILE, "anderer", true, "the stored one is not the fixed one"},
        {make(std::nullopt, true), ANDER_FILE, "meinbetrieb", true, "fixed alone keeps the stored business"},
        {make(std::nullopt, true), ANDER_FILE, "anderer", false, "fixed alone: the stored business itself"},
        {make(std::nullopt, true), std::nullopt, "meinbetrieb", false, "fixed alone: the first business may be set up"},
        {make("meinbetrieb", false), MEIN_FILE, "anderer", false, "not fixed: any business"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An accepted connect stores its business, so without this a case would start with the
        // file of the one before it.
        std::filesystem::remove(config_ / "einstellungen.json");
        if (c.file) store(*c.file);
        const auto before = stored_file();
        app_.preset = c.preset;
        // Emptied for each case, as the accepted ones do ask a cockpit and would spoil the check
        // of a later refusal.
        fetched_.clear();
        // Both commands get the same input, because each has to refuse by itself: a caller could
        // go to connect without checking first.
        const auto checked = check_address(app_, c.input);
        const auto connected = connect(app_, c.input);
        if (c.refused) {
            EXPECT_EQ(checked.error(), MSG_BUSINESS_FIXED);
            EXPECT_EQ(connected.error(), MSG_BUSINESS_FIXED);
            EXPECT_TRUE(fetched_.empty()) << "no cockpit is asked";
            EXPECT_EQ(stored_file(), before);
        } else {
            EXPECT_TRUE(checked) << checked.error();
            EXPECT_TRUE(connected) << connected.error();
        }
    }
}

TEST_F(PresetTest, TheTrayShowsWhatThePresetFixesDisabledWithItsReason)
{
    struct Case {
        Preset preset;
        bool autostart_enabled, change_enabled;
        std::string_view autostart_hint, change_hint;
    };
    // The last case forces autostart off, and the entry is disabled just as when it is forced on:
    // what counts is that the preset has a value, not which one.
    const Case cases[] = {
        {make(), true, true, "", ""},
        {make(std::nullopt, true), true, false, "", HINT_BUSINESS_FIXED},
        {make(std::nullopt, false, true), false, true, HINT_AUTOSTART_FORCED, ""},
        {make("meinbetrieb", true, false), false, false, HINT_AUTOSTART_FORCED, HINT_BUSINESS_FIXED},
    };
    for (const auto& c : cases) {
        const auto menu = tray_menu(false, c.preset);
        // Stops the test before the fixed positions below are read. Position 3 is the autostart
        // entry and 4 the change of business, so a new entry above them shifts these indexes.
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu[3].enabled, c.autostart_enabled);
        EXPECT_EQ(menu[3].hint, c.autostart_hint);
        EXPECT_EQ(menu[4].enabled, c.change_enabled);
        EXPECT_EQ(menu[4].hint, c.change_hint);
        // The preset must leave these three usable in every case; positions 2 and 5 are not
        // checked here.
        for (const std::size_t i : {0u, 1u, 6u}) EXPECT_TRUE(menu[i].enabled) << menu[i].text;
    }
}

TEST_F(PresetTest, AFixedBusinessIgnoresTheChangeEntryEvenWhenPressedOverTheBus)
{
    store(MEIN_FILE);
    app_.preset.business_fixed = true;
    ASSERT_TRUE(create_tray(app_));
    // The cockpit is set by hand instead of through resume, so the window has no call yet and the
    // empty list at the end shows that the press did nothing to it.
    ASSERT_TRUE(state_.allowed.set_cockpit(*parse_url("https://meinbetrieb.solvane.de/"), {}));
    // Calls the handler directly, as a press over the bus does; the disabled state of the entry
    // does not hold it back, so the handler has to refuse by itself.
    shell_.tray->spec.on_menu(MENU_CHANGE);
    EXPECT_EQ(stored_file(), MEIN_FILE);
    EXPECT_EQ(state_.allowed.snapshot().cockpit_origin, "https://meinbetrieb.solvane.de");
    EXPECT_TRUE(main_->calls().empty());
}

TEST_F(PresetTest, AForcedStartEntryIsKeptAtEveryStartAndByTheTray)
{
    // before and after are the state of the start entry, unreadable makes the shell fail to tell
    // it; calls are what the shell is asked to do, lines what is logged.
    struct Case {
        std::optional<bool> forced;
        bool before;
        bool unreadable;
        bool after;
        Strings calls;
        Strings lines;
        std::string_view why;
    };
    // A call is made only where the entry differs from the forced state or cannot be read. In the
    // fourth case the entry is unreadable, so disable_autostart is called to be sure, but no line
    // claims a change that nobody saw.
    const Case cases[] = {
        {true, false, false, true, {"enable_autostart"}, {"Start mit dem Computer nach Voreinstellung eingeschaltet"},
         "forced on, found off"},
        {true, true, false, true, {}, {}, "forced on, already on"},
        {false, true, false, false, {"disable_autostart"},
         {"Start mit dem Computer nach Voreinstellung ausgeschaltet"}, "forced off, found on"},
        {false, false, true, false, {"disable_autostart"}, {}, "forced off, entry unreadable: removed quietly"},
        {std::nullopt, true, false, true, {}, {}, "not forced: the user's entry stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        log_.reset();
        // One shell serves all cases, so its calls are emptied along with the log.
        shell_.calls.clear();
        shell_.autostart = c.before;
        shell_.autostart_unreadable = c.unreadable;
        app_.preset.autostart = c.forced;
        keep_forced_autostart(app_);
        EXPECT_EQ(shell_.autostart, c.after);
        EXPECT_EQ(shell_.calls, c.calls);
        EXPECT_EQ(log_.messages(), c.lines);
    }

    // A press of the disabled entry (from the bus) puts the forced state back, never toggles it.
    shell_.autostart_unreadable = false;
    shell_.autostart = true;
    // Set again because the last case above left the preset without a forced state; the tray is
    // created only after this.
    app_.preset.autostart = true;
    ASSERT_TRUE(create_tray(app_));
    EXPECT_TRUE(shell_.tray->spec.menu[3].checked) << "the mark shows the forced state";
    // The entry is on and stays on, where a toggle would switch it off. The second press below
    // starts from off and ends on, which a handler that did nothing would miss; only the two
    // together show that the forced state is restored.
    shell_.tray->spec.on_menu(MENU_AUTOSTART);
    EXPECT_TRUE(shell_.autostart);
    shell_.autostart = false;  // the desktop's settings switched it off meanwhile
    shell_.tray->spec.on_menu(MENU_AUTOSTART);
    EXPECT_TRUE(shell_.autostart);
}

TEST_F(PresetTest, TheStartLogsAPresetThatWasLeftOut)
{
    app_.preset_ignored = "/etc/solvane-desktop/voreinstellung.json ist kein JSON-Objekt";
    ASSERT_TRUE(startup_hook(app_, false));
    const auto lines = log_.messages();
    // Guards the index below: the notice is expected as the second line of the start.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Voreinstellung übergangen: /etc/solvane-desktop/voreinstellung.json ist kein JSON-Objekt");
}

}  // namespace
}  // namespace solvane
