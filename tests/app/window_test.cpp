/*
 * Tests the decisions behind the program's windows by running the real window code against a fake
 * shell that records what was built, opened, shown or revealed. Some tests call the hooks for
 * navigation, downloads and page loads directly. Others let a fake window play a page or a user
 * and follow a load from the click through the policy to its request, its log lines and any
 * hand-over to the browser. The App ties the shell, the shared state and the log together, so a
 * test acts through one and checks the others. The cockpit's origin has to be set before an
 * address counts as the cockpit's, which is why those tests open it first.
 */
#include "app/window.h"
#include "app/notices.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Throws on an address that does not parse, so a mistyped literal ends the test with a message
// instead of dereferencing an empty result.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

// Googletest builds a new fixture for each test, so windows, sign-in state, log lines and the
// clock of one test never reach the next. The members are public state of the fakes; tests change
// them midway to bring about a failure or a missing service.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every byte is 7, so whatever is derived from the random bytes is the same in each run.
        // Returning true reports that the bytes could be drawn.
        app_.random = [](std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out) {
            std::ranges::fill(out, 7);
            return true;
        };
    }
    void open_cockpit()
    {
        // Registers the cockpit and one identity origin beside it. A failing ASSERT leaves only
        // this helper, not the test that called it, so the test would run on without a cockpit and
        // fail in its later checks.
        ASSERT_TRUE(state_.allowed.set_cockpit(url("https://meinbetrieb.solvane.de/"), {"https://login.solvane.de"}));
    }
    // The main window with its web view on the cockpit's start page, as after a stored start.
    std::shared_ptr<testing::FakeWindow> main_on_cockpit()
    {
        shell_.drive_web_views = true;
        open_cockpit();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
        // returns the window. If creation failed, the lookup of "main" below has nothing to find.
        EXPECT_TRUE(create_main_window(app_, false));
        const auto main = shell_.windows.at("main");
        (void)main->navigate(url("https://meinbetrieb.solvane.de/cockpit"));
        shell_.run_loop();
        EXPECT_EQ(main->shown()->href(), "https://meinbetrieb.solvane.de/cockpit");
        // Dropping the lines and requests of the setup comes last, after the page is shown. Tests
        // can then compare the whole log and the whole request list with what they caused
        // themselves.
        log_.reset();
        main->requests.clear();
        return main;
    }

    FakeShell shell_;
    SharedState state_;
    LogCapture log_;
    // Stays the last member: it is built from the three above, and members are constructed in
    // order of declaration and destroyed in reverse.
    App app_{shell_, state_, log_.log};
};

TEST_F(WindowTest, MainWindowOnANormalStart)
{
    // The second argument is the quiet start; false asks for a window that is visible, focused and
    // brought to the front.
    ASSERT_TRUE(create_main_window(app_, false));
    ASSERT_EQ(shell_.built.size(), 1u);
    const WindowSpec& spec = shell_.built[0];
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.built_in_page, "index.html");
    EXPECT_FALSE(spec.discard_without_page) << "the main window stays whatever it shows";
    EXPECT_EQ(spec.title, "Solvane");
    // Tuples compare both sides in one check. The minimum size is optional in the spec, hence the
    // std::optional around the expected numbers.
    EXPECT_EQ(std::tie(spec.width, spec.height), std::make_tuple(1280, 860));
    EXPECT_EQ(std::tie(spec.min_width, spec.min_height), std::make_tuple(std::optional(960), std::optional(640)));
    EXPECT_FALSE(spec.x || spec.y) << "centred";
    EXPECT_TRUE(spec.visible && spec.focused);
    EXPECT_TRUE(spec.policy) << "the program's policy";
    // Compares the whole log, so an extra line fails as well. The order tells the story: the
    // attempt, the finished window with its state as the shell reports it, then the move to the
    // front.
    EXPECT_EQ(log_.messages(),
              (Strings{"Hauptfenster wird angelegt",
                       "Hauptfenster angelegt: sichtbar Some(true), Position Some(PhysicalPosition { x: 320, y: 110 }), "
                       "Größe Some(PhysicalSize { width: 1280, height: 860 })",
                       "Hauptfenster nach vorn"}));
    const auto main = shell_.windows.at("main");
    // The order counts here: the window is restored and shown before it is given the focus.
    EXPECT_EQ(main->calls(), (Strings{"unminimize", "show", "set_focus"}));

    // The tray icon shows in a notification area: closing hides the window, and the first time
    // in a run a notice says where the program went.
    app_.tray = std::make_shared<testing::FakeTray>();
    // The tray icon was set after the window was created, so the close handler has to look at
    // app_.tray when the request comes, not when the window is built. The startup calls are still
    // in the list, so only the last one is checked.
    EXPECT_TRUE(main->request_close()) << "a close request is cancelled";
    EXPECT_EQ(main->calls().back(), "hide");
    EXPECT_FALSE(main->visible);
    ASSERT_EQ(shell_.notices.size(), 1u);
    EXPECT_EQ(shell_.notices[0].summary + " " + shell_.notices[0].body,
              "Solvane Solvane läuft im Hintergrund weiter. Über das Symbol im Infobereich öffnen Sie es wieder.");
    // The window is already hidden and the request is cancelled again, but the notice count must
    // stay at one.
    EXPECT_TRUE(main->request_close());
    EXPECT_EQ(shell_.notices.size(), 1u) << "once per run";
}

// Hiding would leave the user no way back when no tray icon can be seen, so a close request
// minimises instead.
TEST_F(WindowTest, WithoutANotificationAreaClosingMinimises)
{
    ASSERT_TRUE(create_main_window(app_, false));
    const auto main = shell_.windows.at("main");
    // Both rounds use the same window: first app_.tray is null, then it holds an icon whose shown
    // is false. Having a tray object is therefore not enough to hide the window.
    for (const bool has_tray : {false, true}) {
        SCOPED_TRACE(has_tray ? "a tray icon nobody shows" : "no tray icon");
        if (has_tray) {
            auto tray = std::make_shared<testing::FakeTray>();
            tray->shown = false;
            app_.tray = tray;
        }
        // Removes the calls from startup and from the round before, so the list below can be
        // exactly one entry.
        main->clear_calls();
        EXPECT_TRUE(main->request_close());
        EXPECT_EQ(main->calls(), Strings{"minimize"}) << "it stays in the task list";
    }
    // The notice about running on in the background belongs to hiding; a minimised window gives no
    // cause for it.
    EXPECT_TRUE(shell_.notices.empty());
}

TEST_F(WindowTest, KeysTitlesAndTheWayOut)
{
    const auto main = main_on_cockpit();
    const auto extra = main->page_opens_window("https://meinbetrieb.solvane.de/bericht");
    ASSERT_TRUE(extra);
    // The same event has a different effect by window: the main one ignores the page's title, an
    // extra one puts it in front of the program's name.
    main->page_title_changes("Cockpit");
    EXPECT_EQ(main->title, "Solvane") << "the main window keeps the program's name";
    extra->page_title_changes("");
    EXPECT_EQ(extra->title, "Solvane") << "no page title yet";
    extra->page_title_changes("Berichte");
    EXPECT_EQ(extra->title, "Berichte \u2013 Solvane");
    // exit_code is empty until the program is told to end, which keeps "not ended" apart from the
    // exit code 0 below.
    EXPECT_FALSE(shell_.exit_code);
    // The key is pressed in the extra window, yet it ends the whole program and not just that
    // window.
    extra->quit_key();
    EXPECT_EQ(shell_.exit_code, 0) << "Ctrl+Q ends the program as the tray's quit entry does";
}

TEST_F(WindowTest, DownloadsSayHowTheyEnded)
{
    shell_.downloads = std::filesystem::absolute("/home/anna/Downloads");  // with a drive on Windows
    const auto main = main_on_cockpit();
    // The name has a space and brackets on purpose: in the URI they become %20, %28 and %29.
    const std::filesystem::path saved = *shell_.downloads / "Bericht (3).pdf";  // the free name beside two others
    const std::string saved_uri = file_uri(saved);
#ifndef _WIN32
    EXPECT_EQ(saved_uri, "file:///home/anna/Downloads/Bericht%20%283%29.pdf");
#endif
    // The page suggests "Bericht.pdf" but the file ends up as "Bericht (3).pdf". The notice has to
    // name the saved file, or the user would look for the wrong one.
    main->download("https://meinbetrieb.solvane.de/dateien/Bericht.pdf", "Bericht.pdf", DownloadCause::UserAction, true,
                   saved);
    ASSERT_EQ(shell_.notices.size(), 1u);
    // A reference into the shell's list of notices, so it is used only before the next download
    // adds another entry.
    const DesktopNotice& done = shell_.notices[0];
    EXPECT_EQ(done.summary, "Bericht (3).pdf gespeichert");
    ASSERT_EQ(done.actions.size(), 2u);
    EXPECT_EQ(done.actions[0].label, "Öffnen");
    EXPECT_EQ(done.actions[1].label, "Im Ordner anzeigen");
    // The action goes back by the id the notice itself carries, as a notification service would
    // report a pressed button. The test thus depends on labels and order, not on the ids.
    done.on_action(done.actions[0].id);
    EXPECT_EQ(shell_.opened.back(), saved_uri);
    // A finished download may already have revealed its file, so the count is taken first and the
    // button has to add exactly one.
    const auto revealed = shell_.revealed.size();
    done.on_action(done.actions[1].id);
    EXPECT_EQ(shell_.revealed.size(), revealed + 1);
    EXPECT_EQ(shell_.revealed.back(), saved);

    // No saved path is passed, since nothing was saved. The notice falls back to the suggested
    // name and offers no buttons, because there is no file to open or show.
    main->download("https://meinbetrieb.solvane.de/dateien/Liste%20M%C3%A4rz.csv",
                   std::filesystem::path(u8"Liste März.csv"), DownloadCause::UserAction, false);
    EXPECT_EQ(shell_.notices.back().summary, "Download fehlgeschlagen: Liste März.csv");
    EXPECT_TRUE(shell_.notices.back().actions.empty());

    // No notification service: the window that downloaded says the same in a note.
    shell_.notification_service = false;
    main->download("https://meinbetrieb.solvane.de/dateien/Bericht.pdf", "Bericht.pdf", DownloadCause::UserAction, true,
                   saved);
    ASSERT_TRUE(main->note);
    EXPECT_EQ(main->note->text, "Bericht (3).pdf gespeichert");
    ASSERT_EQ(main->note->actions.size(), 2u);
    // The note's action must have the same effect as the notice's: the file goes out as the same
    // URI.
    main->note->on_action(main->note->actions[0].id);
    EXPECT_EQ(shell_.opened.back(), saved_uri);
}

TEST_F(WindowTest, MainWindowOnAQuietStartStaysHidden)
{
    // With true the window is built but neither visible nor focused, and none of the calls that
    // bring it to the front are made.
    ASSERT_TRUE(create_main_window(app_, true));
    EXPECT_FALSE(shell_.built[0].visible || shell_.built[0].focused);
    // A normal start writes three lines; the missing third is the one about moving to the front.
    EXPECT_EQ(log_.messages().size(), 2u) << "nothing is brought to the front";
    EXPECT_TRUE(log_.messages()[1].starts_with("Hauptfenster angelegt: sichtbar Some(false),"));
    EXPECT_TRUE(shell_.windows.at("main")->calls().empty());
}

TEST_F(WindowTest, FailuresOfTheMainWindow)
{
    // A failed query becomes the text "None", so the line about the created window can still be
    // written when the shell cannot tell its position, size or visibility.
    EXPECT_EQ(render_position(unexpected(ShellError("x"))), "None");
    EXPECT_EQ(render_size(unexpected(ShellError("x"))), "None");
    EXPECT_EQ(render_visibility(unexpected(ShellError("x"))), "None");
    // Negative coordinates are valid positions and are printed with their sign.
    EXPECT_EQ(render_position(PhysicalPosition{-8, -31}), "Some(PhysicalPosition { x: -8, y: -31 })");

    // Called before any window exists: it must do no more than write its line.
    bring_main_window_to_front(app_);
    EXPECT_EQ(log_.messages(), Strings{"Hauptfenster nach vorn"}) << "without a window only the line";

    // From here on the shell refuses to build windows. The log then ends with the attempt: neither
    // the line about the created window nor the one about the front may follow.
    shell_.fail_create = true;
    EXPECT_FALSE(create_main_window(app_, false));
    EXPECT_EQ(log_.messages().back(), "Hauptfenster wird angelegt");
}

// Calls the hook without any window. The result true lets the load go on in the window; false
// stops it, whether the address was handed over or blocked.
TEST_F(WindowTest, NavigationHookActsOnTheDecisionAndLogsWithoutQuery)
{
    open_cockpit();
    // An empty opened means that nothing may be handed to the desktop.
    struct Case { std::string_view url; bool proceeds; std::string_view line; std::string_view opened; };
    // The log line loses query and fragment, while the desktop gets the address in full: of
    // "seite?token=geheim#x" only "seite" is logged. For a data address just the scheme remains,
    // and its colon followed by the line's own separator gives "data::".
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
        // Log and opened list start empty for each row, so the comparisons below are exact and a
        // row cannot pass on what an earlier one left behind.
        log_.reset();
        shell_.opened.clear();
        // No initiator is given, and the default is not held to the pace for pages without a
        // click: the table hands over two addresses in a row and expects both.
        EXPECT_EQ(on_navigation(app_, url(c.url)), c.proceeds);
        EXPECT_EQ(log_.messages(), Strings{std::string(c.line)});
        EXPECT_EQ(shell_.opened, c.opened.empty() ? Strings{} : Strings{std::string(c.opened)});
    }
}

TEST_F(WindowTest, FramesAndUndecidedLoadsActOnNothing)
{
    // WebKit asks before the request without saying whether the window or a frame inside its
    // page loads: until it is known, nothing is logged, signed in or opened.
    const auto main = main_on_cockpit();
    // The sign-in page would start the browser sign-in if the window itself loaded it. In a frame
    // it is simply requested, and no sign-in is left waiting.
    main->frame_loads("https://meinbetrieb.solvane.de/auth/login");
    main->frame_loads("https://maps.example.net/embed");
    EXPECT_EQ(main->requests, (Strings{"https://meinbetrieb.solvane.de/auth/login", "https://maps.example.net/embed"}))
        << "frames may show the sign-in page and other sites";
    main->frame_loads("mailto:x@example.org");
    main->frame_loads("solvane-app://localhost/index.html");
    // Still the two requests from above: the refused loads never got as far as a request.
    EXPECT_EQ(main->requests.size(), 2u) << "a frame's mail link and the built-in pages are refused silently";
    EXPECT_EQ(main->shown()->href(), "https://meinbetrieb.solvane.de/cockpit");
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(shell_.opened.empty());
    EXPECT_FALSE(state_.sign_in.pending);

    // The user's click in a frame on a mail link reaches the mail program.
    main->frame_loads("mailto:x@example.org", Initiator::User);
    EXPECT_EQ(shell_.opened, Strings{"mailto:x@example.org"});
}

TEST_F(WindowTest, TheWindowsOwnLoadsPassThePolicy)
{
    const auto main = main_on_cockpit();
    // The query reaches the page but none of the three log lines.
    main->user_clicks("https://meinbetrieb.solvane.de/kunden?seite=2");
    EXPECT_EQ(main->shown()->href(), "https://meinbetrieb.solvane.de/kunden?seite=2");
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/kunden: Allow",
                                        "Fenster main: lädt https://meinbetrieb.solvane.de/kunden",
                                        "Fenster main: geladen https://meinbetrieb.solvane.de/kunden"}));

    // Another site and the sign-in go elsewhere before any request leaves.
    main->requests.clear();
    main->user_clicks("https://anderswo.example/seite");
    // A click on the sign-in page does not load it: the window keeps its page and the browser gets
    // the start address of the sign-in, so both clicks leave the request list empty.
    main->user_clicks("https://meinbetrieb.solvane.de/auth/login");
    EXPECT_TRUE(main->requests.empty());
    ASSERT_EQ(shell_.opened.size(), 2u);
    EXPECT_EQ(shell_.opened[0], "https://anderswo.example/seite");
    EXPECT_TRUE(shell_.opened[1].starts_with("https://meinbetrieb.solvane.de/auth/desktop/start?challenge="));
    EXPECT_EQ(main->shown()->href(), "https://meinbetrieb.solvane.de/kunden?seite=2") << "the window stays";

    // The built-in page's host name: the user's click shows the built-in page, a page's script gets nothing.
    main->script_navigates("http://solvane.localhost/index.html");
    // The script's attempt changes nothing, neither the page nor, as the exact list below shows,
    // the requests.
    EXPECT_EQ(main->shown()->href(), "https://meinbetrieb.solvane.de/kunden?seite=2");
    main->user_clicks("http://solvane.localhost/index.html");
    EXPECT_EQ(main->shown()->href(), "solvane-app://localhost/index.html");
    EXPECT_EQ(main->requests, Strings{"solvane-app://localhost/index.html"}) << "no request to that name";
    main->requests.clear();

    // A redirect of the window's load to another site is refused before its request; the
    // browser gets the hop's address.
    shell_.redirects["https://meinbetrieb.solvane.de/weiter"] = "https://fremd.example/ziel";
    // The first address passes the policy and is requested; the answer's redirect is judged anew.
    // That is why the list holds one request and not two.
    main->user_clicks("https://meinbetrieb.solvane.de/weiter");
    EXPECT_EQ(main->requests, Strings{"https://meinbetrieb.solvane.de/weiter"});
    EXPECT_EQ(shell_.opened.back(), "https://fremd.example/ziel");
}

TEST_F(WindowTest, SignInPageStartsTheBrowserSignIn)
{
    open_cockpit();
    // False keeps the sign-in page out of the window. The reauthenticate parameter must survive
    // the change to the start address, or the browser could answer with a session it already has.
    EXPECT_FALSE(on_navigation(app_, url("https://meinbetrieb.solvane.de/auth/login?reauthenticate=1")));
    ASSERT_EQ(shell_.opened.size(), 1u);
    const std::string& start = shell_.opened[0];
    EXPECT_TRUE(start.starts_with("https://meinbetrieb.solvane.de/auth/desktop/start?challenge=")) << start;
    EXPECT_TRUE(start.ends_with("&reauthenticate=1")) << start;
    // The second line stops before the query, so the challenge is not logged either.
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/auth/login: SignIn",
                                        "Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"}));
    // pending is shared state and is read under its mutex, taken here only after the hook has
    // returned.
    std::lock_guard lock(state_.sign_in.mutex);
    ASSERT_TRUE(state_.sign_in.pending);
    EXPECT_EQ(state_.sign_in.pending->origin, "https://meinbetrieb.solvane.de");
    // The whole captured log text is searched for the verifier, which has to stay in the program
    // while the challenge derived from it travels.
    EXPECT_EQ(log_.text().find(state_.sign_in.pending->verifier), std::string::npos);
}

TEST_F(WindowTest, PagesWithoutAGestureHandOverAtAPace)
{
    open_cockpit();
    // The hook reads this variable through a reference, so time moves only where the test adds to
    // it and the test needs no waiting.
    SignInClock::time_point now{std::chrono::hours(1)};
    app_.now = [&now] { return now; };
    // The cockpit's script sends an expired session to the sign-in: it starts.
    EXPECT_FALSE(on_navigation(app_, url("https://meinbetrieb.solvane.de/auth/login"), "main", Initiator::Page));
    ASSERT_EQ(shell_.opened.size(), 1u);
    // A page's script cannot replace the sign-in that waits, even after the calm time.
    now += std::chrono::seconds(30);
    // Refused because a sign-in is pending, not because of the pace. The refusal does not use up
    // the window's turn either: the other site right below still opens.
    EXPECT_FALSE(on_navigation(app_, url("https://meinbetrieb.solvane.de/auth/login"), "main", Initiator::Page));
    EXPECT_EQ(shell_.opened.size(), 1u);
    // Another site by script: once, then refused (and logged once) until the calm time is over.
    EXPECT_FALSE(on_navigation(app_, url("https://fremd.example/a"), "main", Initiator::Page));
    EXPECT_FALSE(on_navigation(app_, url("https://fremd.example/b?x=1"), "main", Initiator::Page));
    // A mail link shares the pace with web addresses, so changing the kind of address does not get
    // around it.
    EXPECT_FALSE(on_navigation(app_, url("mailto:a@b.example"), "main", Initiator::Page));
    EXPECT_EQ(shell_.opened.size(), 2u);
    EXPECT_FALSE(on_navigation(app_, url("https://fremd.example/c"), "ansicht-1", Initiator::Page))
        << "each window counts for itself";
    EXPECT_EQ(shell_.opened.size(), 3u);
    // The user's click is never held back, and replaces a waiting sign-in.
    EXPECT_FALSE(on_navigation(app_, url("https://fremd.example/d"), "main", Initiator::User));
    EXPECT_FALSE(on_navigation(app_, url("https://meinbetrieb.solvane.de/auth/login"), "main", Initiator::User));
    EXPECT_EQ(shell_.opened.size(), 5u);
    // Exactly the calm time after the latest hand-over is enough; it does not have to be exceeded.
    now += UNASKED_HAND_OVER_CALM;
    EXPECT_FALSE(on_navigation(app_, url("https://fremd.example/e"), "main", Initiator::Page));
    EXPECT_EQ(shell_.opened.size(), 6u);
    const auto messages = log_.messages();
    // Of the two refusals in a row only the first is logged, without its query. The second count
    // shows that neither the mail link nor the refused sign-in added a line of its own.
    EXPECT_EQ(std::ranges::count(messages, std::string("Weitergabe ohne Klick abgewiesen: https://fremd.example/b")), 1);
    EXPECT_EQ(std::ranges::count_if(messages, [](const std::string& m) { return m.starts_with("Weitergabe"); }), 1);
    // Pages in the window itself are never held back.
    EXPECT_TRUE(on_navigation(app_, url("https://meinbetrieb.solvane.de/kunden"), "main", Initiator::Page));
}

TEST_F(WindowTest, NewWindowsOnlyForCockpitPages)
{
    const auto main = main_on_cockpit();
    // The request carries a position of 10, 20 and a size of 300 by 200. The position is taken
    // over; the size stays at 1000 by 800.
    const auto first =
        main->page_opens_window("https://meinbetrieb.solvane.de/bericht", true, WindowFeatures{10, 20, 300, 200});
    ASSERT_TRUE(first);
    // Refers to the shell's newest entry, so it is read before the next window is built.
    const WindowSpec& spec = shell_.built.back();
    EXPECT_EQ(spec.label, "ansicht-1") << "a run's first extra window";
    EXPECT_EQ(spec.title, "Solvane");
    EXPECT_EQ(std::tie(spec.width, spec.height, spec.x, spec.y),
              std::make_tuple(1000, 800, std::optional(10), std::optional(20)))
        << "the position requested, never the size";
    EXPECT_EQ(first->shown()->href(), "https://meinbetrieb.solvane.de/bericht") << "the page's request is its page";
    EXPECT_TRUE(first->visible);
    EXPECT_EQ(log_.messages(), (Strings{"Navigation https://meinbetrieb.solvane.de/bericht: Allow",
                                        "Fenster ansicht-1: lädt https://meinbetrieb.solvane.de/bericht",
                                        "Fenster ansicht-1: geladen https://meinbetrieb.solvane.de/bericht"}))
        << "the new-window question itself writes no line";
    // Extra windows are policed like the main window, and may open others.
    first->user_clicks("https://anderswo.example/");
    EXPECT_EQ(shell_.opened, Strings{"https://anderswo.example/"});
    // The flag false says there was no click. A cockpit page may open this way; another site may
    // not, as the end of the test shows.
    ASSERT_TRUE(first->page_opens_window("https://meinbetrieb.solvane.de/y", false))
        << "a cockpit page without a click too";

    // A label is used up even if the window cannot be built: "ansicht-1" and "ansicht-2" exist,
    // the failed attempt takes 3, and the next window is "ansicht-4".
    shell_.fail_create = true;
    EXPECT_FALSE(main->page_opens_window("https://meinbetrieb.solvane.de/x"));
    shell_.fail_create = false;
    ASSERT_TRUE(main->page_opens_window("https://meinbetrieb.solvane.de/y"));
    EXPECT_EQ(shell_.built.back().label, "ansicht-4") << "numbers are never reused";

    // Another site goes to the browser, only on the user's click; identity origins and
    // about:blank open nothing.
    const auto count = shell_.built.size();
    shell_.opened.clear();
    EXPECT_FALSE(main->page_opens_window("https://anderswo.example/", false));
    EXPECT_TRUE(shell_.opened.empty()) << "a page's script opens no browser";
    EXPECT_FALSE(main->page_opens_window("https://anderswo.example/"));
    EXPECT_EQ(shell_.opened, Strings{"https://anderswo.example/"});
    EXPECT_FALSE(main->page_opens_window("about:blank"));
    // An identity origin may load in an existing window but gets no new one, and is not passed to
    // the browser either.
    EXPECT_FALSE(main->page_opens_window("https://login.solvane.de/"));
    EXPECT_EQ(shell_.built.size(), count);
    EXPECT_EQ(shell_.opened.size(), 1u);
}

TEST_F(WindowTest, AnExtraWindowThatShowsNoPageGoesUnseen)
{
    shell_.downloads = std::filesystem::absolute("/home/anna/Downloads");
    const auto main = main_on_cockpit();
    // A cockpit link in a new window that turns out to send the user to the sign-in, to
    // another site, or to a file: the browser or the download gets it, and no blank window stays.
    shell_.redirects["https://meinbetrieb.solvane.de/abgelaufen"] = "https://meinbetrieb.solvane.de/auth/login";
    shell_.redirects["https://meinbetrieb.solvane.de/partner"] = "https://partner.example/";
    // Decides by the path what the fake network answers, so the file is recognised only once the
    // answer comes, after the window's load was allowed.
    shell_.network = [](const Url& address) {
        return address.pathname().ends_with(".pdf") ? testing::Answer::File : testing::Answer::Page;
    };
    // Each address looks like a cockpit page when the window is asked for; only the redirect or
    // the answer shows that there will be no page in it.
    EXPECT_FALSE(main->page_opens_window("https://meinbetrieb.solvane.de/abgelaufen"));
    EXPECT_FALSE(main->page_opens_window("https://meinbetrieb.solvane.de/partner"));
    EXPECT_FALSE(main->page_opens_window("https://meinbetrieb.solvane.de/dateien/Bericht.pdf"));
    EXPECT_EQ(shell_.windows.size(), 1u) << "only the main window";
    ASSERT_EQ(shell_.opened.size(), 2u);
    EXPECT_TRUE(shell_.opened[0].starts_with("https://meinbetrieb.solvane.de/auth/desktop/start?challenge="));
    EXPECT_EQ(shell_.opened[1], "https://partner.example/");
    ASSERT_EQ(shell_.notices.size(), 1u) << "the file window's download went on without it";
    EXPECT_EQ(shell_.notices[0].summary, "Bericht.pdf gespeichert");
}

TEST_F(WindowTest, DownloadsAreNamedForTheDownloadFolder)
{
    open_cockpit();
    TempDir downloads;
    shell_.downloads = downloads.path();
    write_file(downloads / "Bericht.pdf", "alt");
    const Url cockpit_file = url("https://meinbetrieb.solvane.de/dateien/bericht");
    // The existing file does not change the result: the hook names the target and leaves the
    // choice of a free name to a later step.
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf"), downloads / "Bericht.pdf")
        << "the window takes the free name when it moves the finished file into place";
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf", DownloadCause::PageItself),
              downloads / "Bericht.pdf") << "the window's own page turned out to be a file";
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "Bericht.pdf", DownloadCause::Unprompted), std::nullopt)
        << "a frame of another site, or a script without the user, saves nothing";
    // The suggested name has 304 bytes, 300 letters and ".pdf", and is cut to 255 less the margin.
    // The limit counts bytes, as size() does.
    const auto long_name = on_download_requested(app_, cockpit_file, std::string(300, 'a') + ".pdf");
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->filename().string().size(), 255u - DOWNLOAD_NAME_MARGIN)
        << "room for what the engine appends while the file is incomplete";
    // A blob address is judged by the origin inside it. The colon and the question mark each
    // become an underscore.
    EXPECT_EQ(on_download_requested(app_, url("blob:https://meinbetrieb.solvane.de/1234"), "a:b?.csv"),
              downloads / "a_b_.csv");
    // The folders in a suggested name are dropped, and what is left here is only dots and blanks.
    // As that makes no file name, a fixed one is used.
    EXPECT_EQ(on_download_requested(app_, cockpit_file, "/tmp/.. . "), downloads / "Solvane-Download");
    // A refused download just ends: the last check of the test shows that it is not handed to the
    // browser instead.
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
    // The log names the file without its folder. The success without a path below has nothing to
    // reveal and writes no line.
    on_download_finished(app_, folder / "Bericht (3).pdf", false);
    on_download_finished(app_, std::nullopt, true);
    EXPECT_TRUE(shell_.revealed.empty());
    EXPECT_EQ(log_.messages(), Strings{"Download fehlgeschlagen: Bericht (3).pdf"});

    // The first file is revealed at once. The second comes one second later, inside the interval,
    // and is dropped, not postponed. The third comes REVEAL_INTERVAL after the second and is
    // revealed again.
    on_download_finished(app_, folder / "eins.pdf", true);
    now += std::chrono::seconds(1);
    on_download_finished(app_, folder / "zwei.pdf", true);  // a page saving file after file
    now += REVEAL_INTERVAL;
    on_download_finished(app_, folder / "drei.pdf", true);
    EXPECT_EQ(shell_.revealed, (std::vector<std::filesystem::path>{folder / "eins.pdf", folder / "drei.pdf"}));
}

TEST_F(WindowTest, PageLoadLines)
{
    // Query and fragment are cut from these lines too, and the window's label tells apart windows
    // that load at the same time.
    on_page_load(app_, "main", PageLoad::Started, url("https://meinbetrieb.solvane.de/cockpit?sitzung=1#oben"));
    on_page_load(app_, "ansicht-3", PageLoad::Finished, url("solvane-app://localhost/index.html"));
    EXPECT_EQ(log_.messages(), (Strings{"Fenster main: lädt https://meinbetrieb.solvane.de/cockpit",
                                        "Fenster ansicht-3: geladen solvane-app://localhost/index.html"}));
}

}  // namespace
}  // namespace solvane

// "Öffnen" on a download notice hands the file to the desktop as a file URI: UTF-8, percent-encoded,
// forward slashes, and on Windows the drive after the empty host.
TEST(FileUri, IsUtf8PercentEncodedWithForwardSlashes)
{
    // The letter ä is the two bytes C3 A4 in UTF-8, each encoded on its own. A path without a
    // drive gives the same URI on every platform.
    EXPECT_EQ(solvane::file_uri(std::filesystem::path(u8"/home/bäcker/Downloads/Bericht (2).pdf")),
              "file:///home/b%C3%A4cker/Downloads/Bericht%20%282%29.pdf");
#ifdef _WIN32
    // The backslashes turn into slashes, and the colon behind the drive letter stays as it is.
    EXPECT_EQ(solvane::file_uri(std::filesystem::path(L"C:\\Users\\Bäcker\\Downloads\\Bericht.pdf")),
              "file:///C:/Users/B%C3%A4cker/Downloads/Bericht.pdf");
#endif
}
