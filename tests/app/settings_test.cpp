/*
 * Checks how the cockpit address is saved and loaded, using real files in a temporary folder. Some
 * tests go through a FakeShell whose config member supplies the folder, others hand
 * load_stored_address_at a path directly. Saved files are compared byte for byte, so a change of
 * layout fails here, while loading is tried on hand-written contents that a save would not
 * produce.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact bytes of a saved file: two spaces of indentation and no newline at the end.
constexpr std::string_view OLD = "{\n  \"cockpit\": \"https://alt.solvane.de/\"\n}";
constexpr std::string_view NEW = "{\n  \"cockpit\": \"https://neu.solvane.de/\"\n}";

TEST(Settings, FirstSaveCreatesTheFolderAndLeavesOneFile)
{
    TempDir dir;
    FakeShell shell;
    shell.config = dir / "config/com.solvane.desktop";
    ASSERT_TRUE(save_settings(shell, Stored{"https://neu.solvane.de/"}));
    EXPECT_EQ(read_file(*shell.config / "einstellungen.json"), NEW);
    std::vector<std::string> names;
    // Lists the whole folder, so a leftover under any name would show.
    for (const auto& entry : std::filesystem::directory_iterator(*shell.config))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"einstellungen.json"}) << "no einstellungen.json.neu remains";
    EXPECT_EQ(load_stored_address(shell), "https://neu.solvane.de/");

    // Saves over the existing file. An absent address is written as null; the file itself stays.
    ASSERT_TRUE(save_settings(shell, Stored{std::nullopt}));
    EXPECT_EQ(read_file(*shell.config / "einstellungen.json"), "{\n  \"cockpit\": null\n}");
    EXPECT_EQ(load_stored_address(shell), std::nullopt) << "null reads as nothing set up";
}

TEST(Settings, SaveFailuresKeepTheOldFile)
{
    TempDir dir;
    FakeShell shell;
    EXPECT_EQ(save_settings(shell, Stored{"https://neu.solvane.de/"}).error(), MSG_SAVE_FAILED) << "no folder known";

    // A regular file in the middle of the path makes creating the folder fail whatever the user's
    // permissions are.
    write_file(dir / "blockiert", "a file where the folder should be");
    shell.config = dir / "blockiert/com.solvane.desktop";
    EXPECT_EQ(save_settings(shell, Stored{"https://neu.solvane.de/"}).error(), MSG_SAVE_FAILED);

    shell.config = dir / "cfg";
    // The folder holds an entry, so a plain remove of that name would fail as well.
    std::filesystem::create_directories(dir / "cfg/einstellungen.json.neu/x");  // the temp file cannot be written
    write_file(dir / "cfg/einstellungen.json", std::string(OLD));
    EXPECT_EQ(save_settings(shell, Stored{"https://neu.solvane.de/"}).error(), MSG_SAVE_FAILED);
    EXPECT_EQ(read_file(dir / "cfg/einstellungen.json"), OLD);
}

TEST(Settings, ReadingYieldsTheTextOrNothing)
{
    struct Case { std::string bytes; std::optional<std::string> address; std::string_view why; };
    // In the second case the nested cockpit key counts neither as the address nor as a duplicate
    // of the outer one.
    const Case cases[] = {
        {std::string(OLD), "https://alt.solvane.de/", "the written form"},
        {"{\"x\":[1,{\"cockpit\":2}],\"cockpit\":\"meinbetrieb\",\"y\":null}", "meinbetrieb",
         "other keys around it are ignored; the text is not validated here"},
        {" \n{ \"cockpit\" : \"a.b\" }\n ", "a.b", "white space around the object"},
        {"\xEF\xBB\xBF" + std::string(OLD), std::nullopt, "a byte-order mark"},
        {"{\"cockpit\":\"a\",\"cockpit\":\"b\"}", std::nullopt, "the key twice"},
        {std::string(OLD) + "x", std::nullopt, "trailing text"},
        {"42", std::nullopt, "a number"},
        {"\"https://a.solvane.de/\"", std::nullopt, "a string"},
        {"{\"cockpit\":1}", std::nullopt, "a value of another type"},
        {"{\"cockpit\":\"\xC3\"}", std::nullopt, "not UTF-8"},
        {"", std::nullopt, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new folder for each case, so no content is carried over from the one before.
        TempDir dir;
        write_file(dir / "einstellungen.json", c.bytes);
        EXPECT_EQ(load_stored_address_at(dir / "einstellungen.json"), c.address);
    }
    TempDir dir;
    EXPECT_EQ(load_stored_address_at(dir / "einstellungen.json"), std::nullopt) << "missing file";
}

}  // namespace
}  // namespace solvane
