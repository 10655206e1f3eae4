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
    const Case cases[] = {
        {"/usr/bin/solvane", R"("/usr/bin/solvane" %u)", "plain"},
        {"/opt/Mein Programm/solvane", R"("/opt/Mein Programm/solvane" %u)", "blanks stay inside the quotes"},
        {R"(/opt/a"b$c`d)", R"("/opt/a\\"b\\$c\\`d" %u)", "quote, dollar and backtick are escaped"},
        {R"(/opt/a\b)", R"("/opt/a\\\\b" %u)", "a backslash becomes four"},
        {"/opt/100%/solvane", R"("/opt/100%%/solvane" %u)", "a percent sign is doubled"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path, "%u"), c.exec) << c.why;
}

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
    EXPECT_EQ(with_default_handlers(after, "com.solvane.desktop.desktop", {"solvane"}), after) << "stable";
    EXPECT_EQ(with_default_handlers("", "x.desktop", {"solvane"}),
              "[Default Applications]\nx-scheme-handler/solvane=x.desktop;\n");
}

TEST(LinkScheme, RegistrationWritesEntryAndDefault)
{
    TempDir home;
    write_file(home / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n");
    ASSERT_TRUE(register_link_schemes(home / "data", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                      "Solvane", "Solvane – eigenes Programmfenster zum Cockpit", {"solvane"}));
    const std::string entry = read_file(home / "data/applications/com.solvane.desktop.desktop");
    EXPECT_NE(entry.find("\nExec=\"/opt/solvane/solvane\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/solvane;\n"), std::string::npos) << entry;
    EXPECT_EQ(read_file(home / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/solvane=com.solvane.desktop.desktop;\n"
              "x-scheme-handler/https=recorder.desktop\n");

    write_file(home / "blockiert", "");
    EXPECT_FALSE(register_link_schemes(home / "blockiert", home.path(), "/opt/solvane/solvane", "com.solvane.desktop",
                                       "Solvane", "", {"solvane"}))
        << "a failure is reported";
}

}  // namespace
}  // namespace solvane
