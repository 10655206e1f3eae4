// The event log's POSIX side: the error stream as a pipe, the size rule as a user whom
// file modes bind, and the folder's and file's modes.
#include "app/event_log.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(EventLog, CreatesFoldersAndAppendsWholeLinesToFileAndErrorStream)
{
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EventLog log;
    log.error_fd = pipe_fds[1];
    log.write("vor dem Öffnen");  // only the error stream
    log.open(dir / "com.solvane.desktop/logs");
    log.write("Start: Version 0.1.0, Autostart false");
    ::close(pipe_fds[1]);

    const auto file = dir / "com.solvane.desktop/logs/programm.log";
    EXPECT_TRUE(std::regex_match(read_file(file), std::regex("[0-9]+ Start: Version 0\\.1\\.0, Autostart false\n")));
    char buffer[256] = {};
    const auto n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    EXPECT_TRUE(std::regex_match(std::string(buffer, n > 0 ? n : 0),
                                 std::regex("[0-9]+ vor dem Öffnen\n[0-9]+ Start: Version 0\\.1\\.0, Autostart false\n")));
}

// Runs `body` as an unprivileged user when the tests run as root (root ignores file
// modes, so only then does a read-only file behave as it does for a real user).
// `dir` is handed to that user first. Returns false when the body could not run.
template <class Body>
bool as_normal_user(const std::filesystem::path& dir, Body body)
{
    if (geteuid() != 0) {
        body();
        return true;
    }
    constexpr uid_t nobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (lchown(entry.path().c_str(), nobody, nobody) != 0) return false;
    if (chown(dir.c_str(), nobody, nobody) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EventLog, SizeRuleAtOpen)
{
    struct Case { std::uintmax_t size; bool kept; std::string_view why; };
    const Case cases[] = {
        {1'000'000, true, "exactly the limit stays; read-only as its user made it, so the new line is lost"},
        {1'000'001, false, "one byte over is begun anew"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const std::string old(c.size - 1, 'x');
        write_file(dir / "programm.log", old + "\n");
        std::filesystem::permissions(dir / "programm.log", std::filesystem::perms::owner_read);
        ASSERT_TRUE(as_normal_user(dir.path(), [&dir] {
            EventLog log;
            log.error_fd = -1;
            log.open(dir.path());
            log.write("neu");
        }));
        const std::string content = read_file(dir / "programm.log");
        if (c.kept) {
            EXPECT_EQ(content, old + "\n") << "never made writable again";
            EXPECT_EQ(std::filesystem::status(dir / "programm.log").permissions(), std::filesystem::perms::owner_read);
        } else {
            EXPECT_TRUE(std::regex_match(content, std::regex("[0-9]+ neu\n"))) << "a read-only file goes too";
            EXPECT_EQ(std::filesystem::status(dir / "programm.log").permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    }
}

TEST(EventLog, OpeningTakesAwayOthersAccessAndAddsNone)
{
    struct Case { unsigned before, after; std::string_view why; };
    const Case cases[] = {
        {0644, 0600, "readable by everyone: closed to others"},
        {0666, 0600, "writable by everyone"},
        {0444, 0400, "read-only for all: others lose reading, the user gains no writing"},
        {0600, 0600, "already the user's alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        write_file(dir / "programm.log", "alt\n");
        std::filesystem::permissions(dir / "programm.log", std::filesystem::perms(c.before));
        EventLog log;
        log.error_fd = -1;
        log.open(dir.path());
        EXPECT_EQ(std::filesystem::status(dir / "programm.log").permissions(), std::filesystem::perms(c.after));
    }
}

TEST(EventLog, FolderAndFileAreTheUsersAlone)
{
    TempDir dir;
    const auto folder = dir / "com.solvane.desktop/logs";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    EventLog log;
    log.error_fd = -1;
    log.open(folder);
    log.write("Programm bereit");
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "programm.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace solvane
