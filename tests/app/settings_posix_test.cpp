// A save of the settings file stopped by a crash, on POSIX (a forked writer ends itself).
#include "app/settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view OLD = "{\n  \"cockpit\": \"https://alt.solvane.de/\"\n}";
constexpr std::string_view NEW = "{\n  \"cockpit\": \"https://neu.solvane.de/\"\n}";

// Stops a real writer process before each system call of a save, as a crash
// or a kill would, and checks that the settings file is always whole.
TEST(Settings, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewFile)
{
    constexpr int steps = 7;
    for (int stop_at = 0; stop_at <= steps; ++stop_at) {
        SCOPED_TRACE("stopped before step " + std::to_string(stop_at));
        TempDir dir;
        const auto file = dir / "einstellungen.json";
        write_file(file, std::string(OLD));
        write_file(dir / "einstellungen.json.neu", "{\"cockpit\": \"halb");  // left from an earlier crash
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int step = 0;
            const auto saved = save_settings_at(file, Stored{"https://neu.solvane.de/"}, [&](SaveStep) {
                if (step++ == stop_at) _exit(3);
            });
            _exit(saved ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string content = read_file(file);
        if (stop_at < steps) {
            EXPECT_EQ(WEXITSTATUS(status), 3);
            EXPECT_TRUE(content == OLD || content == NEW) << content;
            EXPECT_EQ(content, stop_at <= 5 ? OLD : NEW) << "the rename is the moment of the change";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(content, NEW);
        }
        EXPECT_EQ(load_stored_address_at(file).has_value(), true);
    }
}

TEST(Settings, AFifoOrAFolderInPlaceOfTheFileIsUnreadableAtOnce)
{
    TempDir dir;
    const auto file = dir / "einstellungen.json";
    // Opening a FIFO for reading waits for a writer: the start hung there, holding the lock.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(load_stored_address_at(file));
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(load_stored_address_at(file));
}

TEST(Settings, TheFileAndANewFolderAreTheUsersAlone)
{
    TempDir dir;
    const auto file = dir / "config/com.solvane.desktop/einstellungen.json";
    ASSERT_TRUE(save_settings_at(file, Stored{"https://meinbetrieb.solvane.de/"}));
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "which cockpit the user works with is nobody else's business";
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Settings, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough)
{
    TempDir dir;
    const auto file = dir / "einstellungen.json";
    write_file(dir / "opfer", "wertvoll");
    std::filesystem::create_symlink(dir / "opfer", dir / "einstellungen.json.neu");
    ASSERT_TRUE(save_settings_at(file, Stored{"https://meinbetrieb.solvane.de/"}));
    EXPECT_EQ(read_file(dir / "opfer"), "wertvoll");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(load_stored_address_at(file), "https://meinbetrieb.solvane.de/");
}

}  // namespace
}  // namespace solvane
