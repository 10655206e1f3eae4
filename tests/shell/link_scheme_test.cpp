/*
 * Checks how the program makes itself the desktop's handler for its own link scheme. The first two
 * tests take the pure text steps alone: desktop_exec_value builds the Exec value and
 * with_default_handlers rewrites the text of mimeapps.list. The others run register_link_schemes
 * on a TempDir, with "data" below it as the data folder and the directory itself as the place of
 * mimeapps.list, then read back what landed on disk. They cover the normal result, a blocked
 * folder, a symlinked list, a prepared temporary name and program paths that must be refused.
 */
#include "shell/linux/link_scheme.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LinkScheme, ExecQuotesThePath)
{
    struct Case { std::string_view path; std::string_view exec; std::string_view why; };
    // The value is unescaped twice by its readers, first as a desktop entry string, then as a
    // quoted Exec argument. A quote in the path therefore needs two backslashes: \\" becomes \"
    // and then a plain quote. A literal backslash needs four, halved to two and then to one.
    // Percent is doubled because a single one starts a field code, as the appended %u does.
    const Case cases[] = {
        {"/usr/bin/solvane", R"("/usr/bin/solvane" %u)", "plain"},
        {"/opt/Mein Programm/solvane", R"("/opt/Mein Programm/solvane" %u)", "blanks stay inside the quotes"},
        {R"(/opt/a"b$c`d)", R"("/opt/a\\"b\\$c\\`d" %u)", "quote, dollar and backtick are escaped"},
        {R"(/opt/a\b)", R"("/opt/a\\\\b" %u)", "a backslash becomes four"},
        {"/opt/100%/solvane", R"("/opt/100%%/solvane" %u)", "a percent sign is doubled"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path, "%u"), c.exec) << c.why;
}

// The scheme's old line (alt.desktop) is replaced, not joined by a second one, and the new line
// goes directly under the group header. Other groups, handlers and comments keep their text and
// order.
TEST(LinkScheme, DefaultHandlerKeepsEveryOtherEntry)
{
    const std::string before =
        "[Added Associations]\n"
        "text/html=firefox.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "x-scheme-handler/https=firefox.desktop\n"
        "x-scheme-handler/solvane=alt.desktop;\n"
        "# ein Kommentar\n";
    const std::string after = with_default_handlers(before, "com.solvane.desktop.desktop", {"solvane"});
    EXPECT_EQ(after,
              "[Added Associations]\n"
              "text/html=firefox.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "x-scheme-handler/solvane=com.solvane.desktop.desktop;\n"
              "x-scheme-handler/https=firefox.desktop\n"
              "# ein Kommentar\n");
    // Registering again must give the same bytes, so repeated runs neither pile up lines nor
    // reorder the list.
    EXPECT_EQ(with_default_handlers(after, "com.solvane.desktop.desktop", {"solvane"}), after) << "stable";
    // With no text at all the group is created, without a blank line in front of it.
    EXPECT_EQ(with_default_handlers("", "x.desktop", {"solvane"}),
              "[Default Applications]\nx-scheme-handler/solvane=x.desktop;\n");
}

TEST(LinkScheme, RegistrationWritesEntryAndDefault)
{
    TempDir home;
    write_file(home / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n");
    ASSERT_TRUE(register_link_schemes(home / "data", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                      "Solvane", "Solvane – eigenes Programmfenster zum Cockpit", {"solvane"}));
    // The identifier com.solvane.desktop gains the suffix .desktop, hence the doubled word in the
    // file name. The folders data and applications are not made by the test, so registration has
    // to create them.
    const std::string entry = read_file(home / "data/applications/com.solvane.desktop.desktop");
    // The line breaks on both sides make this match a whole line, so extra text before or after
    // the value fails too.
    EXPECT_NE(entry.find("\nExec=\"/opt/solvane/solvane\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/solvane;\n"), std::string::npos) << entry;
    EXPECT_EQ(read_file(home / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/solvane=com.solvane.desktop.desktop;\n"
              "x-scheme-handler/https=recorder.desktop\n");

    // A regular file stands where the data folder should be, so no applications folder can be made
    // below it.
    write_file(home / "blockiert", "");
    EXPECT_FALSE(register_link_schemes(home / "blockiert", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                       "Solvane", "", {"solvane"}))
        << "a failure is reported";
}

TEST(LinkScheme, ASymlinkedMimeappsListIsUpdatedAtItsTargetWithItsMode)
{
    TempDir home;
    std::filesystem::create_directories(home / "dotfiles");
    write_file(home / "dotfiles/mimeapps.list", "[Added Associations]\ntext/plain=editor.desktop;\n");
    std::filesystem::permissions(home / "dotfiles/mimeapps.list", std::filesystem::perms(0640));
    // The target is resolved against the folder holding the link, not the working directory.
    // Renaming a new file over the link itself would turn it into a regular file and leave the one
    // in dotfiles stale.
    std::filesystem::create_symlink("dotfiles/mimeapps.list", home / "mimeapps.list");  // relative, as dotfile tools make it
    ASSERT_TRUE(register_link_schemes(home / "data", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                      "Solvane", "", {"solvane"}));
    EXPECT_TRUE(std::filesystem::is_symlink(home / "mimeapps.list")) << "the link stays a link";
    // The list had no [Default Applications] group, so one is appended after a separating blank
    // line.
    EXPECT_EQ(read_file(home / "dotfiles/mimeapps.list"),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/solvane=com.solvane.desktop.desktop;\n");
    // A replacement file gets its own mode on creation, so 0640 survives only if it is carried
    // over.
    EXPECT_EQ(std::filesystem::status(home / "dotfiles/mimeapps.list").permissions(), std::filesystem::perms(0640));
    // No temporary file is left, and none with a fixed name is used: one prepared there is not written through.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home / "dotfiles")) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(LinkScheme, AFixedTemporaryNameIsNeverWrittenThrough)
{
    TempDir home;
    // This file is the canary: writing to mimeapps.list.neu would follow the link and change its
    // text.
    write_file(home / "ziel", "unberührt");
    // Someone prepared the old fixed temporary name as a link to another file.
    std::filesystem::create_symlink(home / "ziel", home / "mimeapps.list.neu");
    ASSERT_TRUE(register_link_schemes(home / "data", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                      "Solvane", "", {"solvane"}));
    EXPECT_EQ(read_file(home / "ziel"), "unberührt");
}

TEST(LinkScheme, AProgramPathThatCannotStandInTheEntryIsRefused)
{
    struct Case { std::string path; std::string_view why; };
    // The NEL case is the two bytes C2 85, neither of which is an ASCII control character, so it
    // shows up only once the path is decoded as UTF-8. The byte FF can't occur in UTF-8 at all.
    const Case cases[] = {
        {"/opt/solvane\nExec=/tmp/x/solvane", "a line break would start a line of its own"},
        {"/opt/sol\tvane/solvane", "a tab is a control character"},
        {"/opt/sol\x7fvane/solvane", "DEL is a control character"},
        {"/opt/sol\xc2\x85vane/solvane", "NEL is a control character (C1) and a line break to some"},
        {"/opt/sol\xffvane/solvane", "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a fresh directory, so the check for a missing entry can't be upset by an
        // earlier case.
        TempDir home;
        const auto result = register_link_schemes(home / "data", home.path(), c.path, "com.solvane.desktop",
                                                  "Solvane", "", {"solvane"});
        // This has to stop the test on failure, because a successful result holds no error for the
        // next line to read.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, FileStep::CheckProgramPath);
        // The path is refused before the entry is written, so no half-valid file is left behind.
        EXPECT_FALSE(std::filesystem::exists(home / "data/applications/com.solvane.desktop.desktop"));
    }
    // The counterpart to the refusals: characters that can be quoted or escaped must not be
    // rejected along with the control characters.
    TempDir home;
    EXPECT_TRUE(register_link_schemes(home / "data", home.path(), "/home/jörg/Programme/Solvane \"neu\"/solvane",
                                      "com.solvane.desktop", "Solvane", "", {"solvane"}))
        << "UTF-8, blanks and quotes are fine";
}

}  // namespace
}  // namespace solvane
