#include "app/window.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace solvane {
namespace {

using testing::FakeShell;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.random = [](std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out) {
            std::ranges::fill(out, 7);
            return true;
        };
    }
    void open_cockpit()
    {
        ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {"https://login.solvane.de"}));
    }

    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    App app_{shell_, state_, log_.log};
};

TEST_F(WindowTest, MainWindowOnANormalStart)
{
    ASSERT_TRUE(create_main_window(app_, false));
    ASSERT_EQ(shell_.built.size(), 1u);
    const WindowSpec& spec = shell_.built[0];
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.built_in_page, "index.html");
    EXPECT_FALSE(spec.discard_without_page) << "the main window stays whatever it shows";
    EXPECT_EQ(spec.title, "Solvane");
    EXPECT_EQ(std::tie(spec.width, spec.height), std::make_tuple(1280, 860));
    EXPECT_EQ(std::tie(spec.min_width, spec.min_height), std::make_tuple(std::optional(960), std::optional(640)));
    EXPECT_FALSE(spec.x || spec.y) << "centred";
    EXPECT_TRUE(spec.visible && spec.focused);
    EXPECT_TRUE(spec.hooks.navigation && spec.hooks.new_window && spec.hooks.download_requested &&
                spec.hooks.download_finished && spec.hooks.page_load);
    EXPECT_EQ(log_.messages(),
              (Strings{"Hauptfenster wird angelegt",
                       "Hauptfenster angelegt: sichtbar Some(true), Position Some(PhysicalPosition { x: 320, y: 110 }), "
                       "Größe Some(PhysicalSize { width: 1280, height: 860 })",
                       "Hauptfenster nach vorn"}));
    const auto main = shell_.windows.at("main");
    EXPECT_EQ(main->calls(), (Strings{"unminimize", "show", "set_focus"}));

    EXPECT_TRUE(main->request_close()) << "a close request is cancelled";
    EXPECT_EQ(main->calls().back(), "hide");
    EXPECT_FALSE(main->visible);
}

TEST_F(WindowTest, MainWindowOnAQuietStartStaysHidden)
{
    ASSERT_TRUE(create_main_window(app_, true));
    EXPECT_FALSE(shell_.built[0].visible || shell_.built[0].focused);
    EXPECT_EQ(log_.messages().size(), 2u) << "nothing is brought to the front";
    EXPECT_TRUE(log_.messages()[1].starts_with("Hauptfenster angelegt: sichtbar Some(false),"));
    EXPECT_TRUE(shell_.windows.at("main")->calls().empty());
}

TEST_F(WindowTest, FailuresOfTheMainWindow)
{
    EXPECT_EQ(render_position(unexpected(ShellError("x"))), "None");
    EXPECT_EQ(render_size(unexpected(ShellError("x"))), "None");
    EXPECT_EQ(render_visibility(unexpected(ShellError("x"))), "None");
    EXPECT_EQ(render_position(PhysicalPosition{-8, -31}), "Some(PhysicalPosition { x: -8, y: -31 })");

    bring_main_window_to_front(app_);
    EXPECT_EQ(log_.messages(), Strings{"Hauptfenster nach vorn"}) << "without a window only the line";

    shell_.fail_create = true;
    EXPECT_FALSE(create_main_window(app_, false));
    EXPECT_EQ(log_.messages().back(), "Hauptfenster wird angelegt");
}

TEST_F(WindowTest, NavigationHookActsOnTheDecisionAndLogsWithoutQuery)
{
    open_cockpit();
    struct Case { std::string_view url; bool proceeds; std::string_view line; std::string_view opened; };
    const Case cases[] = {
        {"https://meinbetrieb.solvane.de/cockpit?token=geheim", true, "Navigation https://meinbetrieb.solvane.de/cockpit: Allow", ""},
        {"https://login.solvane.de/auth/login", true, "Navigation https://login.solvane.de/auth/login: Allow", ""},
        {"https://anderswo.example/seite?token=geheim#x", false, "Navigation https://anderswo.example/seite: OpenOutside",
         "https://anderswo.example/seite?token=geheim#x"},
        {"mailto:info@example.com?subject=Hallo", false, "Navigation mailto:info@example.com: OpenOutside",
         "mailto:info@example.com?subject=Hallo"},
        {"javascript:alert(1)", false, "Navigation javascript:alert(1): Block", ""},
        {"data:text/html,hallo", false, "Navigation data:: Block", ""},
        {"solvane://anmeldung?code=x", false, "Navigation solvane://anmeldung: Block", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        log_.reset();
        shell_.opened.clear();
        EXPECT_EQ(on_navigation(app_, url(c.url)), c.proceeds);
        EXPECT_EQ(log_.messages(), Strings{std::string(c.line)});
        EXPECT_EQ(shell_.opened, c.opened.empty() ? Strings{} : Strings{std::string(c.opened)});
    }
}

TEST_F(WindowTest, ThePreviewHooksDecideWithoutActing)
{
    // The shell asks these before it knows whether the window or a frame inside it
    // loads: they must not log, sign in or open anything.
    open_cockpit();
    WindowSpec attributes;
    attach_window_hooks(attributes, app_);
    log_.reset();
    const auto& hooks = attributes.hooks;
    EXPECT_TRUE(hooks.stays_in_window(url("https://meinbetrieb.solvane.de/cockpit")));
    EXPECT_FALSE(hooks.stays_in_window(url("https://meinbetrieb.solvane.de/auth/login")));
    EXPECT_FALSE(hooks.stays_in_window(url("https://anderswo.example/")));
    EXPECT_TRUE(hooks.frame_navigation(url("https://meinbetrieb.solvane.de/auth/login")));
    EXPECT_TRUE(hooks.frame_navigation(url("https://maps.example.net/embed")));
    EXPECT_FALSE(hooks.frame_navigation(url("mailto:x@example.org")));
    EXPECT_EQ(hooks.local_address(url("http://solvane.localhost/index.html"))->href(),
              "solvane-app://localhost/index.html");
    EXPECT_FALSE(hooks.local_address(url("https://meinbetrieb.solvane.de/")));
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(shell_.opened.empty());
    EXPECT_FALSE(state_.sign_in.pending);
}

TEST_F(WindowTest, SignInPageStartsTheBrowserSignIn)
{
    open_cockpit();
    EXPECT_FALSE(on_navigation(app_, url("https://meinbetrieb.solvane.de/auth/login?reauthenticate=1")));
    ASSERT_EQ(shell_.opened.size(), 1u);
    const std::string& start = shell_.opened[0];
    EXPECT_TRUE(start.starts_with("https://meinbetrieb.solvane.de/auth/desktop/start?challenge=")) << start;
    EXPECT_TRUE(start.ends_with("&reauthenticate=1")) << start;
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/auth/login: SignIn",
                                        "Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"}));
    std::lock_guard lock(state_.sign_in.mutex);
    ASSERT_TRUE(state_.sign_in.pending);
    EXPECT_EQ(state_.sign_in.pending->origin, "https://meinbetrieb.solvane.de");
    EXPECT_EQ(log_.text().find(state_.sign_in.pending->verifier), std::string::npos);
}

TEST_F(WindowTest, NewWindowsOnlyForCockpitPages)
{
    open_cockpit();
    auto first = on_new_window(app_, url("https://meinbetrieb.solvane.de/bericht"), WindowFeatures{10, 20, 300, 200});
    ASSERT_TRUE(first);
    const WindowSpec& spec = shell_.built.back();
    EXPECT_EQ(spec.label, "ansicht-1") << "a run's first extra window";
    EXPECT_EQ(spec.url->href(), "https://meinbetrieb.solvane.de/bericht");
    EXPECT_EQ(spec.title, "Solvane");
    EXPECT_EQ(std::tie(spec.width, spec.height, spec.x, spec.y),
              std::make_tuple(1000, 800, std::optional(10), std::optional(20)))
        << "the position requested, never the size";
    EXPECT_TRUE(spec.hooks.navigation) << "extra windows are policed like the main window";

    shell_.fail_create = true;
    EXPECT_FALSE(on_new_window(app_, url("https://meinbetrieb.solvane.de/x"), {}));
    shell_.fail_create = false;
    ASSERT_TRUE(on_new_window(app_, url("https://meinbetrieb.solvane.de/y"), {}));
    EXPECT_EQ(shell_.built.back().label, "ansicht-3") << "numbers are never reused";

    const auto count = shell_.built.size();
    EXPECT_FALSE(on_new_window(app_, url("https://anderswo.example/"), {}));
    EXPECT_EQ(shell_.opened, Strings{"https://anderswo.example/"});
    EXPECT_FALSE(on_new_window(app_, url("about:blank"), {}));
    EXPECT_FALSE(on_new_window(app_, url("https://login.solvane.de/"), {}));
    EXPECT_EQ(shell_.built.size(), count);
    EXPECT_EQ(shell_.opened.size(), 1u) << "identity origins and about:blank open nothing";
    EXPECT_TRUE(log_.messages().empty()) << "the new-window hook writes no line";
}

TEST_F(WindowTest, DownloadsAreNamedForTheDownloadFolder)
{
    open_cockpit();
    TempDir downloads;
    shell_.downloads = downloads.path();
    write_file(downloads / "Bericht.pdf", "alt");
    const Url cockpit_file = url("https://meinbetrieb.solvane.de/dateien/bericht");
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf"), downloads / "Bericht.pdf")
        << "the window takes the free name when it moves the finished file into place";
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf", DownloadCause::PageItself),
              downloads / "Bericht.pdf") << "the window's own page turned out to be a file";
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf", DownloadCause::Unprompted), std::nullopt)
        << "a frame of another site, or a script without the user, saves nothing";
    const auto long_name = on_download_requested(app_, cockpit_file, std::string(300, 'a') + ".pdf");
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->filename().string().size(), 255u - DOWNLOAD_NAME_MARGIN)
        << "room for what the engine appends while the file is incomplete";
    EXPECT_EQ(on_download_requested(app_, url("blob:https://meinbetrieb.solvane.de/1234"), "a:b?.csv"),
              downloads / "a_b_.csv");
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "/tmp/.. . "), downloads / "Solvane-Download");
    EXPECT_EQ(on_download_requested(app_, url("https://anderswo.example/datei.pdf"), "datei.pdf"), std::nullopt);
    EXPECT_EQ(on_download_requested(app_, url("https://login.solvane.de/datei.pdf"), "datei.pdf"),
              downloads / "datei.pdf") << "identity origins are Allow";
    shell_.downloads.reset();
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf"), std::nullopt) << "no download folder";
    EXPECT_TRUE(shell_.opened.empty());

}

TEST_F(WindowTest, AFinishedDownloadIsShownAtMostOnceInAFewSecondsAndAFailedOneLogged)
{
    auto now = SignInClock::time_point{} + std::chrono::hours(1);
    app_.now = [&now] { return now; };
    TempDir downloads;
    const std::filesystem::path folder = downloads.path();
    on_download_finished(app_, folder / "Bericht (3).pdf", false);
    on_download_finished(app_, std::nullopt, true);
    EXPECT_TRUE(shell_.revealed.empty());
    EXPECT_EQ(log_.messages(), Strings{"Download fehlgeschlagen: Bericht (3).pdf"});

    on_download_finished(app_, folder / "eins.pdf", true);
    now += std::chrono::seconds(1);
    on_download_finished(app_, folder / "zwei.pdf", true);  // a page saving file after file
    now += REVEAL_INTERVAL;
    on_download_finished(app_, folder / "drei.pdf", true);
    EXPECT_EQ(shell_.revealed, (std::vector<std::filesystem::path>{folder / "eins.pdf", folder / "drei.pdf"}));
}

TEST_F(WindowTest, PageLoadLines)
{
    on_page_load(app_, "main", PageLoad::Started, url("https://meinbetrieb.solvane.de/cockpit?sitzung=1#oben"));
    on_page_load(app_, "ansicht-3", PageLoad::Finished, url("solvane-app://localhost/index.html"));
    EXPECT_EQ(log_.messages(), (Strings{"Fenster main: lädt https://meinbetrieb.solvane.de/cockpit",
                                        "Fenster ansicht-3: geladen solvane-app://localhost/index.html"}));
}

}  // namespace
}  // namespace solvane
