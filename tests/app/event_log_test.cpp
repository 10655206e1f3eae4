#include "app/event_log.h"

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "temp_dir.h"
#include "under_wine.h"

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
    EXPECT_EQ(*log.path(), (dir / "eins" / "programm.log").string());
    std::filesystem::remove_all(dir / "eins");
    std::filesystem::create_directories(dir / "eins/programm.log");  // a folder where the file should be
    log.write("geht verloren");                                     // the line is lost, nothing else happens
    log.write("auch diese");
}

TEST(EventLog, AReadOnlyLogOverTheLimitIsBegunAnew)
{
    // On Windows the plain delete refuses a file with the read-only attribute.
    TempDir dir;
    write_file(dir / "programm.log", std::string(LOG_SIZE_LIMIT, 'x') + "\n");
    std::filesystem::permissions(dir / "programm.log", std::filesystem::perms::owner_read);
    EventLog log;
    log.error_fd = -1;
    log.open(dir.path());
    log.write("neu");
    const std::string content = read_file(dir / "programm.log");
    EXPECT_TRUE(content.ends_with(" neu\n") && content.size() < 100) << content.size() << " bytes";
}

TEST(EventLog, AFolderWithUmlautsIsTheOneWrittenTo)
{
    // A user profile such as C:\Users\Jürgen: the path survives being kept as text.
    TempDir dir;
    const auto folder = dir.path() / path_of_utf8("J\xC3\xBCrgen") / "logs";
    EventLog log;
    log.error_fd = -1;
    log.open(folder);
    log.write("Programm bereit");
    EXPECT_TRUE(read_file(folder / "programm.log").ends_with(" Programm bereit\n"));
}

TEST(EventLog, ManyThreadsWriteWholeLines)
{
    if (testing::under_wine())
        GTEST_SKIP() << "Wine 8 does not append atomically: writes through FILE_APPEND_DATA handles from several "
                        "threads can land at the same end and overwrite each other (lines lost, none reported); "
                        "Windows appends each write whole";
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
