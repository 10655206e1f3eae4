#include "shell/linux/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using platform::autostart_enabled;
using platform::disable_autostart;
using platform::enable_autostart;

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class AutostartTest : public ::testing::Test {
protected:
    TempDir dir_;
    AutostartEntry entry_{.name = "Solvane",
                          .program = "/opt/Mein Programm/solvane",
                          .arguments = {"--autostart"},
                          .identifier = "com.solvane.desktop",
                          .comment = "Solvane – eigenes Programmfenster zum Cockpit",
                          .icon_name = "com.solvane.desktop",
                          .config_home = dir_.path() / "config"};
    std::filesystem::path file_ = dir_.path() / "config/autostart/com.solvane.desktop.desktop";
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt)
{
    EXPECT_EQ(autostart_enabled(entry_), false) << "no folder, no entry";
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(autostart_file(entry_), file_);
    EXPECT_EQ(read_file(file_),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Solvane\n"
              "Comment=Solvane – eigenes Programmfenster zum Cockpit\n"
              "Exec=\"/opt/Mein Programm/solvane\" --autostart\n"  // the blank stays inside the quotes
              "Icon=com.solvane.desktop\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart_enabled(entry_), true);
    ASSERT_TRUE(disable_autostart(entry_));
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_EQ(autostart_enabled(entry_), false);
    EXPECT_TRUE(disable_autostart(entry_)) << "an entry that is already gone is no error";
}

TEST_F(AutostartTest, AnEntryTheDesktopSwitchedOffIsNotEnabledUntilEnabledAgain)
{
    struct Case { std::string_view text; bool enabled; std::string_view why; };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=solvane\n", true, "a plain entry"},
        {"[Desktop Entry]\nHidden=true\n", false, "Hidden=true: the desktop deleted it"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false, "switched off in GNOME's settings"},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false \n", false, "blanks around the key and the value"},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true, "both on"},
        {"[Desktop Entry]\n# Hidden=true\n", true, "a comment"},
        {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true, "another group"},
        {"[Desktop Entry]\nHidden=True\n", true, "values are case-sensitive booleans"},
    };
    std::filesystem::create_directories(file_.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(file_, std::string(c.text));
        EXPECT_EQ(autostart_enabled(entry_), c.enabled);
        if (c.enabled) continue;
        ASSERT_TRUE(enable_autostart(entry_));
        EXPECT_EQ(autostart_enabled(entry_), true) << "enabling switches it back on";
    }
}

TEST_F(AutostartTest, AnEntryThatCannotBeReadIsAnError)
{
    std::filesystem::create_directories(file_);  // a folder where the entry belongs
    EXPECT_FALSE(autostart_enabled(entry_));
    std::filesystem::remove(file_);
    if (geteuid() != 0) {  // root reads every file
        ASSERT_TRUE(enable_autostart(entry_));
        ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
        EXPECT_FALSE(autostart_enabled(entry_));
    }
}

TEST_F(AutostartTest, TheEntryIsAValidDesktopEntry)
{
    if (std::system("command -v desktop-file-validate >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    ASSERT_TRUE(enable_autostart(entry_));
    const std::string command = "desktop-file-validate '" + file_.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(file_);
}

}  // namespace
}  // namespace solvane
