#include "app/early_info.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/startup.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::FakeWindow;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

constexpr std::string_view STORED = "{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}";
constexpr std::string_view OPENING = "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet";
constexpr std::string_view COCKPIT = "navigate https://meinbetrieb.solvane.de/cockpit";

DesktopInfo bakery()
{
    return DesktopInfo{"solvane", "Bäckerei Müller", "/cockpit", "/logo.png", {"https://login.solvane.de"}, false,
                       "0.1.0"};
}

// The program's run with the request started at its beginning: the early request runs when
// the test says (`deliver`), on a clock the test moves.
class EarlyInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_.config = config_.path();
        main_ = shell_.add_window("main");
        write_file(config_ / "einstellungen.json", std::string(STORED));
        app_.fetch_info = [this](const Url& address) -> InfoAnswer {
            own_fetches_.push_back(address.href());
            return bakery();
        };
    }

    // The early request for `stored`, answering `answer` once delivered.
    void start(std::string_view stored, InfoAnswer answer)
    {
        app_.early_info = EarlyInfo::start_with(
            stored, [answer](const Url&) { return answer; }, [this] { return now_; },
            [this](std::function<void()> job) { held_ = std::move(job); });
    }
    void deliver()
    {
        ASSERT_TRUE(held_);
        std::exchange(held_, nullptr)();
    }

    TempDir config_;
    FakeShell shell_;
    SharedState state_;
    testing::LogCapture log_;
    App app_{shell_, state_, log_.log};
    std::shared_ptr<FakeWindow> main_;
    Strings own_fetches_;
    std::function<void()> held_;
    EarlyInfo::Clock::time_point now_{};
};

TEST_F(EarlyInfoTest, OnlyTheFirstResumeTakesTheEarlyAnswer)
{
    start("https://meinbetrieb.solvane.de/", bakery());
    deliver();
    const auto first = resume(app_);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dump(), R"({"state":"opening"})");
    EXPECT_TRUE(own_fetches_.empty()) << "the first resume asks no second time";
    EXPECT_EQ(log_.messages(), Strings{std::string(OPENING)});

    // "Erneut versuchen", a reload, the page shown again: each asks the cockpit itself.
    ASSERT_TRUE(resume(app_));
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(own_fetches_.size(), 2u);
    EXPECT_EQ(main_->calls(), Strings(3, std::string(COCKPIT)));
}

TEST_F(EarlyInfoTest, TheFirstResumeAsksItselfWhenTheEarlyAnswerDoesNotFit)
{
    struct Case { std::string_view early_for; std::chrono::milliseconds age; std::string_view why; };
    const Case cases[] = {
        {"https://meinbetrieb.solvane.de/", std::chrono::milliseconds(10'001), "older than ten seconds"},
        {"anderer", std::chrono::milliseconds(0), "asked for another cockpit than the one stored now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        own_fetches_.clear();
        start(c.early_for, unexpected(InfoError::NoConnection));
        deliver();
        now_ += c.age;
        const auto result = resume(app_);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->dump(), R"({"state":"opening"})") << "the answer of its own request";
        EXPECT_EQ(own_fetches_, Strings{"https://meinbetrieb.solvane.de/"});
    }
    start("https://meinbetrieb.solvane.de/", bakery());
    deliver();
    now_ += EarlyInfo::MAX_AGE;
    own_fetches_.clear();
    ASSERT_TRUE(resume(app_));
    EXPECT_TRUE(own_fetches_.empty()) << "ten seconds old is still fresh";
}

TEST_F(EarlyInfoTest, NoEarlyRequestWithoutAStoredCockpit)
{
    for (const std::string_view stored : {"", "a.b.c", "https://example.org/"}) {
        SCOPED_TRACE(stored);
        start(stored, bakery());
        EXPECT_EQ(app_.early_info, nullptr);
        EXPECT_FALSE(held_) << "nothing is asked";
    }
}

TEST_F(EarlyInfoTest, OpensAtOnceWhenTheAnswerIsThere)
{
    start("https://meinbetrieb.solvane.de/", bakery());
    deliver();
    shell_.windows.clear();  // the startup hook builds the main window
    ASSERT_TRUE(startup_hook(app_, true));
    main_ = shell_.windows.at("main");
    EXPECT_EQ(main_->calls(), Strings{std::string(COCKPIT)}) << "opened by the startup hook";
    on_run_event(app_, RunEvent::Ready);
    const auto messages = log_.messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2].substr(0, 22), "Hauptfenster angelegt:");
    EXPECT_EQ(messages[3], "Taskleistensymbol angelegt");
    EXPECT_EQ(messages[4], "Programm bereit");
    EXPECT_EQ(messages[5], OPENING) << "written after the start's lines, as a stored start reads";
    EXPECT_EQ(main_->calls(), Strings{std::string(COCKPIT)});
    EXPECT_EQ(app_.state.allowed.snapshot(), (Allowed{"https://meinbetrieb.solvane.de", {"https://login.solvane.de"}}));

    // That was the run's first resume: the page's resume later (a reload) asks for itself.
    ASSERT_TRUE(resume(app_));
    EXPECT_EQ(own_fetches_.size(), 1u);
}

TEST_F(EarlyInfoTest, LeavesOfflineUpdateAndLateAnswersToThePage)
{
    struct Case { InfoAnswer answer; std::string_view state; Strings log; std::string_view why; };
    DesktopInfo too_new = bakery();
    too_new.minimum_app_version = "0.2";
    const Case cases[] = {
        {unexpected(InfoError::NoConnection), "offline",
         {"Cockpit https://meinbetrieb.solvane.de/ nicht erreichbar: " + std::string(MSG_NO_CONNECTION)},
         "the offline step and its log line come from the page's resume"},
        {too_new, "update", {}, "the update step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        start("https://meinbetrieb.solvane.de/", c.answer);
        deliver();
        EXPECT_FALSE(open_stored_cockpit_early(app_));
        log_.reset();
        const auto result = resume(app_);
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)["state"], c.state);
        EXPECT_EQ(log_.messages(), c.log);
    }
    EXPECT_TRUE(own_fetches_.empty()) << "the early answer served both";
    EXPECT_TRUE(main_->calls().empty());
}

TEST_F(EarlyInfoTest, TheMainWindowWaitsBrieflyForAnAnswerOnItsWay)
{
    start("https://meinbetrieb.solvane.de/", bakery());
    auto request = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver();
    });
    EXPECT_TRUE(open_stored_cockpit_early(app_));
    request.get();
    EXPECT_EQ(main_->calls(), Strings{std::string(COCKPIT)});
    EXPECT_TRUE(own_fetches_.empty());
}

TEST_F(EarlyInfoTest, TheFirstResumeWaitsForAnAnswerStillOnItsWay)
{
    start("https://meinbetrieb.solvane.de/", bakery());
    EXPECT_FALSE(open_stored_cockpit_early(app_)) << "not there within the window's patience: the setup page goes on";
    EXPECT_TRUE(main_->calls().empty());

    auto page = std::async(std::launch::async, [this] { return resume(app_); });
    EXPECT_EQ(page.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    deliver();
    const auto result = page.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), R"({"state":"opening"})");
    EXPECT_TRUE(own_fetches_.empty());
    EXPECT_EQ(main_->calls(), Strings{std::string(COCKPIT)});
}

}  // namespace
}  // namespace solvane
