#include "app/event_log.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(EventLog, LineIsSecondsBlankMessageLineFeed)
{
    EXPECT_EQ(format_log_line(1765700000, "Programm bereit"), "1765700000 Programm bereit\n");
    EXPECT_EQ(format_log_line(-5, "vor 1970"), "0 vor 1970\n") << "a clock before 1970 writes 0";
    EXPECT_EQ(format_log_line(7, "{} und\nmehr"), "7 {} und\nmehr\n") << "braces and line feeds stay as they are";
    EXPECT_GT(wall_clock_seconds(), 1700000000);
}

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
        {1'000'000, true, "exactly the limit stays and is appended to, also when it was read-only"},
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
            ASSERT_EQ(content.substr(0, c.size), old + "\n");
            EXPECT_TRUE(content.substr(c.size).ends_with(" neu\n"));
        } else {
            EXPECT_TRUE(std::regex_match(content, std::regex("[0-9]+ neu\n"))) << "a read-only file goes too";
        }
        EXPECT_EQ(std::filesystem::status(dir / "programm.log").permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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

TEST(EventLog, PathIsSetOnceAndFailuresAreSilent)
{
    TempDir dir;
    EventLog log;
    log.error_fd = -1;
    log.open(std::nullopt);
    EXPECT_EQ(log.path(), nullptr) << "no folder: no file";
    write_file(dir / "datei", "");
    log.open(dir / "datei/logs");
    EXPECT_EQ(log.path(), nullptr) << "a folder that cannot be created: no file";
    log.open(dir / "eins");
    log.open(dir / "zwei");
    ASSERT_NE(log.path(), nullptr);
    EXPECT_EQ(*log.path(), (dir / "eins/programm.log").string());
    std::filesystem::remove_all(dir / "eins");
    std::filesystem::create_directories(dir / "eins/programm.log");  // a folder where the file should be
    log.write("geht verloren");                                     // the line is lost, nothing else happens
    log.write("auch diese");
}

TEST(EventLog, ManyThreadsWriteWholeLines)
{
    TempDir dir;
    EventLog log;
    log.error_fd = -1;
    log.open(dir.path());
    constexpr int threads = 8, lines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&log, t] {
            const std::string body(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < lines; ++i) log.write("Faden " + std::to_string(t) + " " + body);
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream in(read_file(dir / "programm.log"));
    const std::regex whole("[0-9]+ Faden ([0-9]) ([a-z]+)");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        const int t = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), std::string(100 + t * 37, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(count, threads * lines);
}

TEST(EventLog, LogFormKeepsSecretsAndBulkOut)
{
    const std::string long_path = "https://a.solvane.de/" + std::string(1200, 'p');
    struct Case { std::string href; std::string form; std::string_view why; };
    const Case cases[] = {
        {"https://a.solvane.de/auth/desktop/start?challenge=x#f", "https://a.solvane.de/auth/desktop/start",
         "query and fragment"},
        {"https://a.solvane.de/#f", "https://a.solvane.de/", "fragment alone"},
        {"mailto:a@b.example?subject=x", "mailto:a@b.example", "opaque path keeps its form"},
        {"https://anna:geheim@a.solvane.de:8443/x?y", "https://a.solvane.de:8443/x", "user name and password"},
        {"https://anna@a.solvane.de/", "https://a.solvane.de/", "user name alone"},
        {"data:text/html;base64," + std::string(1'000'000, 'A'), "data:", "a data URL is its content"},
        {"solvane-app://localhost/index.html", "solvane-app://localhost/index.html", "the built-in pages"},
        {"about:blank", "about:blank", "about"},
        {"blob:https://a.solvane.de/6a1e", "blob:https://a.solvane.de/6a1e", "blob"},
        {long_path, long_path.substr(0, 1000) + "…", "cut at 1,000 characters"},
        {long_path.substr(0, 1000), long_path.substr(0, 1000), "exactly 1,000 stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_url(c.href);
        ASSERT_TRUE(url);
        EXPECT_EQ(log_form(*url), c.form);
        EXPECT_EQ(log_form(c.href), c.form);
    }
}

}  // namespace
}  // namespace solvane
