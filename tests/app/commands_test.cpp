/*
 * Runs the setup page's commands (resume, check_address and connect) directly and through
 * dispatch_command, with a fake shell and a replaced info fetch. An input or stored address is
 * turned into a cockpit root, the fetch answers with a record or an error, and the outcome shows
 * in the reply, the settings file, the allow-list, the log and the window's calls. The tests look
 * at all of these because a refused command must also leave the right things untouched. One test
 * runs the commands on parallel threads, and the last covers how the start page's URL is built.
 */
#include "app/commands.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "app/event_log.h"
#include "app/settings.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::FakeWindow;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Kept in one place because the same sentence is expected both in the reply and at the end of the
// log line.
constexpr std::string_view NO_CONNECTION =
    "Keine Verbindung zu Ihrem Cockpit. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.";

DesktopInfo bakery()
{
    return DesktopInfo{"solvane", "Bäckerei Müller", "/cockpit", "/logo.png", {"https://login.solvane.de/pfad?x"},
                       false, "0.1.0"};
}

// The fake window is held by main_ as well as by the shell, so its recorded calls can still be
// read after a test empties shell_.windows.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_.config = config_.path();
        main_ = shell_.add_window("main");
        // The replacement reads info_ and fetch_error_ at the time of the call, so a test can
        // change them between two commands. The address is recorded before the error is returned,
        // so failed fetches count in fetched_ too.
        app_.fetch_info = [this](const Url& address) -> expected<DesktopInfo, InfoError> {
            fetched_.push_back(address.href());
            if (fetch_error_) return unexpected(*fetch_error_);
            return info_;
        };
    }

    std::vector<std::string> logged() const { return log_.messages(); }

    // Writes the bytes as given, without going through the program's own save, so that damaged or
    // hand-written settings can be tried.
    void store(const std::string& bytes) { write_file(config_ / "einstellungen.json", bytes); }

    TempDir config_;
    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    App app_{shell_, state_, log_.log};
    std::shared_ptr<FakeWindow> main_;
    DesktopInfo info_ = bakery();
    std::optional<InfoError> fetch_error_;
    // Has no lock, so the test with threads must install a fetch function of its own.
    std::vector<std::string> fetched_;
};

TEST_F(CommandsTest, ResumeWithoutAUsableAddressAsksForOne)
{
    struct Case { std::optional<std::string> file; std::string_view why; };
    // The last case names the key twice, and the file is then treated as unreadable rather than
    // one of the two values being picked.
    const Case cases[] = {
        {std::nullopt, "first start: no settings file"},
        {"{\n  \"cockpit\": null\n}", "another business is being set up"},
        {"{\"cockpit\":\"a.b.c\"}", "a stored text that is no address"},
        {"{\"cockpit\":\"x\",\"cockpit\":\"y\"}", "an unreadable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts without the file the previous one left; removing a file that is not
        // there is no error. The log is emptied for the same reason, since exactly one line is
        // expected per case.
        std::filesystem::remove(config_ / "einstellungen.json");
        if (c.file) store(*c.file);
        log_.reset();
        const auto result = resume(app_);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->dump(), R"({"state":"setup"})");
        EXPECT_EQ(logged(), std::vector<std::string>{"Einrichtungsseite: noch kein Betrieb eingerichtet"});
    }
    EXPECT_TRUE(fetched_.empty());
    EXPECT_TRUE(main_->calls().empty());
}

TEST_F(CommandsTest, ResumeOpensTheStoredCockpit)
{
    store("{\"cockpit\":\"MeinBetrieb\"}");  // a bare short name is accepted here
    const auto result = resume(app_);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), R"({"state":"opening"})");
    EXPECT_EQ(main_->calls(), std::vector<std::string>{"navigate https://meinbetrieb.solvane.de/cockpit"});
    EXPECT_EQ(app_.state.allowed.snapshot(),
              (Allowed{"https://meinbetrieb.solvane.de", {"https://login.solvane.de"}}));
    EXPECT_EQ(logged(), std::vector<std::string>{"Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"});
}

// Being offline is an ordinary answer with a state and a message, not a failed command, so the
// result holds a value.
TEST_F(CommandsTest, ResumeReportsAnUnreachableCockpit)
{
    store("{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}");
    fetch_error_ = InfoError::NoConnection;
    const auto result = resume(app_);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), std::string(R"({"state":"offline","message":")") + std::string(NO_CONNECTION) + "\"}");
    EXPECT_EQ(logged(), std::vector<std::string>{"Cockpit https://meinbetrieb.solvane.de/ nicht erreichbar: " +
                                                 std::string(NO_CONNECTION)});
    EXPECT_TRUE(main_->calls().empty());
}

TEST_F(CommandsTest, ResumeWhenTooOldOpensNothing)
{
    store("{\"cockpit\":\"https://meinbetrieb.solvane.de/\"}");
    // The leading blank checks two things: the version still counts as newer than 0.1.0, and the
    // message repeats the text unchanged, which is why two blanks stand before 0.2 below.
    info_.minimum_app_version = " 0.2";
    const auto result = resume(app_);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["state"], "update");
    EXPECT_EQ((*result)["message"],
              "Ihr Cockpit braucht eine neuere Version dieses Programms (mindestens  0.2, installiert ist 0.1.0). "
              "Bitte laden Sie die aktuelle Version herunter.");
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(main_->calls().empty());
    EXPECT_EQ(app_.state.allowed.snapshot(), Allowed{}) << "the allow-list is unchanged";
}

// Both inputs lead to the same fetch: the host is lower-cased, and the link's path and code are
// dropped. The lower half covers the optional values, where a missing logo gives null and a
// minimum of 1 against the installed 0.1.0 gives an update text.
TEST_F(CommandsTest, CheckAddressGivesTheSameRecordForLinkAndShortName)
{
    const auto by_name = check_address(app_, "meinbetrieb");
    const auto by_link = check_address(app_, "https://MeinBetrieb.solvane.de/einladung?code=x");
    ASSERT_TRUE(by_name);
    ASSERT_TRUE(by_link);
    EXPECT_EQ(by_name->dump(),
              R"({"brand_name":"Bäckerei Müller","demo":false,"logo_url":"https://meinbetrieb.solvane.de/logo.png","update":null})");
    EXPECT_EQ(by_link->dump(), by_name->dump());
    EXPECT_EQ(fetched_, (std::vector<std::string>{"https://meinbetrieb.solvane.de/", "https://meinbetrieb.solvane.de/"}));

    info_.logo_path.reset();
    info_.demo = true;
    info_.minimum_app_version = "1";
    const auto record = check_address(app_, "meinbetrieb");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["logo_url"], nullptr);
    EXPECT_EQ((*record)["demo"], true);
    EXPECT_TRUE((*record)["update"].is_string());
    EXPECT_TRUE(logged().empty()) << "check_address writes no log line";
    EXPECT_TRUE(main_->calls().empty());
    // Checking an address is only a question: storing it is left to connect.
    EXPECT_FALSE(std::filesystem::exists(config_ / "einstellungen.json"));
}

TEST_F(CommandsTest, CheckAddressRefusals)
{
    EXPECT_EQ(check_address(app_, "  ").error(), "Bitte geben Sie die Adresse Ihres Cockpits ein.");
    EXPECT_EQ(check_address(app_, "http://a.solvane.de").error(), "Die Adresse muss mit https:// beginnen.");
    EXPECT_TRUE(fetched_.empty()) << "a refused input asks no cockpit";
    // Set only after the two refusals above, which fail on the input alone. The name "unbekannt"
    // is well formed, so here the error comes from the fetch.
    fetch_error_ = InfoError::NotACockpit;
    EXPECT_EQ(check_address(app_, "unbekannt").error(),
              "Unter dieser Adresse antwortet kein Solvane-Cockpit. Bitte prüfen Sie die Schreibweise.");
}

// What is stored and what is opened differ: the file gets the bare root, so the invitation code is
// not kept, while the window goes to the full link once.
TEST_F(CommandsTest, ConnectWithALinkStoresTheRootAndOpensTheLink)
{
    const auto result = connect(app_, "https://meinbetrieb.solvane.de/einladung?code=x");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), "null");
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), "{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}");
    EXPECT_EQ(main_->calls(), std::vector<std::string>{"navigate https://meinbetrieb.solvane.de/einladung?code=x"});
    EXPECT_EQ(app_.state.allowed.snapshot().cockpit_origin, "https://meinbetrieb.solvane.de");
    EXPECT_TRUE(logged().empty()) << "connect writes no log line";

    ASSERT_TRUE(connect(app_, "andererbetrieb"));
    EXPECT_EQ(main_->calls().back(), "navigate https://andererbetrieb.solvane.de/cockpit") << "a short name opens the start page";
}

// The failures are taken in the order in which connect can meet them: version too old, settings
// not saved, window not navigated. The earlier it stops, the less has changed.
TEST_F(CommandsTest, ConnectFailuresAndWhatTheyLeave)
{
    const std::string old = "{\n  \"cockpit\": \"https://alt.solvane.de/\"\n}";
    store(old);
    info_.minimum_app_version = "0.2";
    EXPECT_TRUE(connect(app_, "meinbetrieb").error().starts_with("Ihr Cockpit braucht eine neuere Version"));
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), old) << "too old: the file stays as it was";
    EXPECT_TRUE(main_->calls().empty());

    info_ = bakery();
    TempDir dir;
    // A plain file stands where a folder is needed, so the settings folder below it cannot be
    // created and the save fails.
    write_file(dir / "datei", "");
    shell_.config = dir / "datei/com.solvane.desktop";
    EXPECT_EQ(connect(app_, "meinbetrieb").error(), "Die Einstellung konnte nicht gespeichert werden.");
    EXPECT_TRUE(main_->calls().empty()) << "the window is not touched";

    // From here saving works again and only the opening fails. The address is therefore new on
    // disk although no cockpit was shown, and a later resume can use it.
    shell_.config = config_.path();
    main_->fail_navigate = true;
    EXPECT_EQ(connect(app_, "meinbetrieb").error(), "Das Cockpit konnte nicht geöffnet werden.");
    shell_.windows.clear();
    EXPECT_EQ(connect(app_, "meinbetrieb").error(), "Das Programmfenster fehlt.");
    EXPECT_EQ(load_stored_address(shell_), "https://meinbetrieb.solvane.de/") << "the address remains stored";
}

// A name must match to the letter: capitals, a hyphen or a trailing blank make it unknown. The
// dispatcher then returns false, starts no task and never calls the reply.
TEST_F(CommandsTest, DispatcherKnowsExactlyThreeNames)
{
    std::vector<CommandResult> replies;
    const auto reply = [&](CommandResult r) { replies.push_back(std::move(r)); };
    for (const auto* name : {"Check_address", "check-address", "resume ", "Connect", "open_cockpit"}) {
        EXPECT_FALSE(dispatch_command(app_, name, nlohmann::json{{"input", "meinbetrieb"}}, reply)) << name;
    }
    EXPECT_EQ(shell_.spawned, 0);
    EXPECT_TRUE(replies.empty());

    EXPECT_TRUE(dispatch_command(app_, "check_address", nlohmann::json{{"input", "meinbetrieb"}}, reply));
    EXPECT_TRUE(dispatch_command(app_, "resume", nlohmann::json::object(), reply));
    EXPECT_EQ(shell_.spawned, 2) << "each command runs as a task of its own";
    // Can be checked at once because the fake shell has finished both tasks by now; threaded_tasks
    // is not set here.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ((*replies[0])["brand_name"], "Bäckerei Müller");

    // Covers a missing input, a number and arguments that are no object. The name is known, so the
    // dispatcher still returns true, and the failure arrives through the reply.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"input", 5}}, nlohmann::json(nullptr)}) {
        EXPECT_TRUE(dispatch_command(app_, "connect", args, reply));
        ASSERT_FALSE(replies.back());
    }
    // The single fetch is that of check_address above; resume found no settings file and asked no
    // cockpit.
    EXPECT_EQ(fetched_.size(), 1u) << "a call without a text input runs no command";
}

TEST_F(CommandsTest, CommandsOnThreadsEachGetTheirOwnAnswer)
{
    // As in the program: every command on a worker thread of its own, all at once.
    shell_.threaded_tasks = true;
    std::atomic<int> fetches{0};
    // Replaces the fixture's function, whose push into fetched_ would be a data race here; the
    // atomic counter can be raised from several threads.
    app_.fetch_info = [&](const Url&) -> expected<DesktopInfo, InfoError> {
        ++fetches;
        return bakery();
    };
    std::mutex mutex;
    std::vector<std::string> answers;
    constexpr int rounds = 6;
    for (int i = 0; i < rounds; ++i) {
        for (const std::string name : {"check_address", "connect", "resume"}) {
            // The name is captured by value because the reply may run after this loop pass has
            // ended. The mutex guards answers, which the replies of all threads share.
            ASSERT_TRUE(dispatch_command(app_, name, nlohmann::json{{"input", "meinbetrieb"}}, [&, name](CommandResult r) {
                std::lock_guard lock(mutex);
                answers.push_back(name + (r ? " " + r->dump() : " error " + r.error()));
            }));
        }
    }
    // Must come before answers is read: after the join no thread writes to it, so the checks below
    // need no lock.
    shell_.join_tasks();
    ASSERT_EQ(answers.size(), 3u * rounds);
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        // Two answers are right for resume, depending on whether a connect has already stored the
        // address when it reads the file.
        EXPECT_TRUE(answer.starts_with("check_address {\"brand_name\":\"Bäckerei Müller\"") || answer == "connect null" ||
                    answer == R"(resume {"state":"opening"})" || answer == R"(resume {"state":"setup"})");
    }
    // A resume that answers "setup" fetches nothing, while the other commands fetch once each.
    // With 6 rounds there are 18 commands, so if 2 resumes came too early, 16 fetches are
    // expected.
    EXPECT_EQ(fetches, 3 * rounds - static_cast<int>(std::ranges::count(answers, std::string(R"(resume {"state":"setup"})"))));
    EXPECT_EQ(read_file(config_ / "einstellungen.json"), "{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}")
        << "saves at the same time leave one whole file";
    EXPECT_EQ(app_.state.allowed.snapshot().cockpit_origin, "https://meinbetrieb.solvane.de");
}

// A path with a leading slash replaces the address's own path, and its query is kept. A path of
// "/" gives the root itself.
TEST(CockpitStartUrl, ResolvesThePathAgainstTheAddress)
{
    const auto address = parse_url("https://meinbetrieb.solvane.de/");
    ASSERT_TRUE(address);
    EXPECT_EQ(cockpit_start_url(*address, "/cockpit").href(), "https://meinbetrieb.solvane.de/cockpit");
    EXPECT_EQ(cockpit_start_url(*address, "/a/b?x=1").href(), "https://meinbetrieb.solvane.de/a/b?x=1");
    EXPECT_EQ(cockpit_start_url(*address, "/").href(), "https://meinbetrieb.solvane.de/");
}

}  // namespace
}  // namespace solvane
