/*
 * Checks three browsing rules against a fake shell and a temporary folder: which context menu
 * entries survive and under what German label, how the zoom is kept, and which history steps are
 * let through. The menu test feeds plain lists to context_menu. The others attach a policy to a
 * WindowSpec through attach_window_policy and then call that policy as a window would. Zoom passes
 * from the policy into a JSON file in the config folder, and a second App over the same folder
 * plays the next run.
 */
#include "app/browsing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/window.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using enum ContextAction;

// Throws on a bad literal, so a typo in a test ends that test instead of dereferencing an empty
// result.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

// Numbers the entries as a toolkit would offer them: offered.size() is read before the push, so
// the first entry gets 0 and the third gets 2.
std::vector<ContextMenuEntry> offer(const std::vector<std::pair<ContextAction, std::string>>& entries)
{
    std::vector<ContextMenuEntry> offered;
    for (const auto& [action, label] : entries) offered.push_back({action, label, offered.size()});
    return offered;
}

using Shown = std::vector<std::tuple<ContextAction, std::string, std::size_t>>;

// Turns the entries into tuples, which bring their own == for comparing a whole menu at once. The
// third value is the position in the offered list, not in the filtered one.
Shown shown(const std::vector<ContextMenuEntry>& entries)
{
    Shown out;
    for (const auto& entry : entries) out.emplace_back(entry.action, entry.label, entry.offered);
    return out;
}

// A kept separator carries the position of the entry that follows it, not its own. In the link
// case the separator is offered at 4 but expected with 5, the position of Back.
TEST(ContextMenu, KeepsWhatMakesSenseInGerman)
{
    struct Case {
        std::vector<ContextMenuEntry> offered;
        Shown expected;
        std::string_view why;
    };
    const Case cases[] = {
        {offer({{OpenLink, "_Open Link"}, {OpenLinkInNewWindow, "Open Link in New _Window"},
                {DownloadLink, "_Download Linked File"}, {CopyLinkAddress, "Copy Link to Clip_board"},
                {Separator, ""}, {Back, "_Back"}, {Forward, "_Forward"}, {Reload, "_Reload"},
                {Separator, ""}, {InspectElement, "Inspect _Element"}}),
         {{OpenLink, "Link öffnen", 0}, {CopyLinkAddress, "Link-Adresse kopieren", 3}, {Separator, "", 5},
          {Back, "Zurück", 5}, {Forward, "Vor", 6}, {Reload, "Neu laden", 7}},
         "a link: no new window, no saving a page, no inspector, no separator left at the end"},
        {offer({{SpellingGuess, "Haus"}, {SpellingGuess, "Hans"}, {Separator, ""}, {IgnoreSpelling, "_Ignore Spelling"},
                {LearnSpelling, "_Learn Spelling"}, {IgnoreGrammar, "Ignore _Grammar"}, {Separator, ""},
                {Cut, "Cu_t"}, {Copy, "_Copy"}, {Paste, "_Paste"}, {Delete, "_Delete"}, {Separator, ""},
                {SelectAll, "Select _All"}, {Separator, ""}, {InputMethods, "Input _Methods"},
                {UnicodeControl, "_Insert Unicode Control Character"}}),
         {{SpellingGuess, "Haus", 0}, {SpellingGuess, "Hans", 1}, {Separator, "", 3}, {IgnoreSpelling, "Ignorieren", 3},
          {LearnSpelling, "Zum Wörterbuch hinzufügen", 4}, {Separator, "", 7}, {Cut, "Ausschneiden", 7},
          {Copy, "Kopieren", 8}, {Paste, "Einfügen", 9}, {Delete, "Löschen", 10}, {Separator, "", 12},
          {SelectAll, "Alles auswählen", 12}},
         "a misspelt word in a text field: the suggestions keep their words, the toolkit's submenus go"},
        {offer({{Separator, ""}, {OpenImageInNewWindow, "Open _Image in New Window"}, {Separator, ""},
                {DownloadImage, "Sa_ve Image As"}, {Separator, ""}, {Separator, ""}, {CopyImage, "Cop_y Image"}}),
         {{DownloadImage, "Bild speichern", 3}, {Separator, "", 6}, {CopyImage, "Bild kopieren", 6}},
         "an image: no separator first or twice in a row"},
        {offer({{InspectElement, "Inspect _Element"}, {Other, "Something new"}}), {},
         "nothing left: no menu at all"},
    };
    // The whole list is compared, so a wrong order or an extra entry fails as well as a wrong
    // label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(shown(context_menu(c.offered)), c.expected);
    }
}

class BrowsingTest : public ::testing::Test {
protected:
    // The folder is only named here, not created, so the first zoom save has to cope with a
    // missing folder. It also runs after app_ is constructed, so the path must not be needed in
    // App's constructor.
    void SetUp() override { shell_.config = folder_.path() / "config"; }

    WindowSpec window(const std::string& label, App& app)
    {
        WindowSpec spec;
        spec.label = label;
        attach_window_policy(spec, app);
        return spec;
    }
    // Stays with the fixture's own folder, even when a test points shell_.config elsewhere.
    std::filesystem::path zoom_file() const { return folder_.path() / "config" / ".zoom.json"; }

    TempDir folder_;
    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    // Declared last because it is built from the shell, the state and the log above, which must
    // outlive it.
    App app_{shell_, state_, log_.log};
};

TEST_F(BrowsingTest, ZoomIsRememberedPerWindowAcrossRuns)
{
    auto main = window("main", app_);
    auto extra = window("ansicht-1", app_);
    EXPECT_EQ(main.zoom, 100) << "no file yet: the normal size";
    EXPECT_EQ(main.policy->zoom(ZoomStep::In, 100), 110);
    EXPECT_EQ(main.policy->zoom(ZoomStep::In, 110), 125);
    EXPECT_EQ(extra.policy->zoom(ZoomStep::Out, 100), 90);
    // Both windows share one file, with the keys in alphabetical order and only the last step of
    // each: main went 100, 110, 125 and is stored as 125.
    EXPECT_EQ(read_file(zoom_file()), "{\n  \"ansicht-1\": 90,\n  \"main\": 125\n}");
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "config" / ".window-state.json"))
        << "the placement file is not touched";

    // Built while app_ still exists, over the same config folder, so it finds what the first run
    // saved.
    App next_run{shell_, state_, log_.log};
    EXPECT_EQ(window("main", next_run).zoom, 125);
    EXPECT_EQ(window("ansicht-1", next_run).zoom, 90);
    EXPECT_EQ(window("ansicht-2", next_run).zoom, 100);

    EXPECT_EQ(window("main", next_run).policy->zoom(ZoomStep::Reset, 125), 100);
    EXPECT_EQ(read_file(zoom_file()), "{\n  \"ansicht-1\": 90\n}") << "the normal size needs no entry";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "config"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".zoom.json"}) << "no temporary file left behind";
}

TEST_F(BrowsingTest, ADamagedOrUnwritableZoomFileCostsNothingElse)
{
    std::filesystem::create_directories(zoom_file().parent_path());
    // The closing brace is missing, so the readable "main": 150 must not be used either: the
    // window starts at 100.
    write_file(zoom_file(), "{\"main\": 150, \"ansicht-1\": \"riesig\"");  // cut off
    auto main = window("main", app_);
    EXPECT_EQ(main.zoom, 100);
    // The save writes a fresh object, so nothing of the broken text, such as the ansicht-1 entry,
    // is carried over.
    EXPECT_EQ(main.policy->zoom(ZoomStep::Out, 100), 90);
    EXPECT_EQ(read_file(zoom_file()), "{\n  \"main\": 90\n}") << "replaced by a good file";

    // The folder cannot be written (a file stands where it should be): the window still zooms.
    TempDir other;
    write_file(other / "config", "no folder");
    shell_.config = other / "config";
    App blocked{shell_, state_, log_.log};
    auto window_there = window("main", blocked);
    EXPECT_EQ(window_there.zoom, 100);
    EXPECT_EQ(window_there.policy->zoom(ZoomStep::In, 100), 110);
    EXPECT_EQ(window_there.policy->zoom(ZoomStep::In, 110), 125) << "the run keeps its zoom in memory";
}

TEST_F(BrowsingTest, HistoryStepsFollowTheAllowList)
{
    // Allows the cockpit's origin with no additional ones. Without this the first step below would
    // be refused too.
    ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {}));
    auto main = window("main", app_);
    const auto page = url("https://meinbetrieb.solvane.de/cockpit/berichte");
    const auto start = url("https://meinbetrieb.solvane.de/cockpit");
    EXPECT_TRUE(main.policy->history_step(page, start));
    EXPECT_FALSE(main.policy->history_step(start, url("solvane-app://localhost/index.html")));
    // The window's policy was attached before this call, so the refusal below shows that the
    // allow-list is consulted at each step and not copied when the window is made.
    state_.allowed.clear();  // "Anderen Betrieb einrichten …"
    EXPECT_FALSE(main.policy->history_step(page, start)) << "the old cockpit is behind the setup page";
}

}  // namespace
}  // namespace solvane
