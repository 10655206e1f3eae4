// The program on the Windows shell, under Wine with real Win32 windows (Xvfb) and the stand-in
// web view (standin.h) in place of the runtime: the program's own logic, its files, its log,
// the single-instance pipe, the tray's messages and the registry are all real. Each case runs
// in a process of its own in a private Wine prefix (tests/windows/wine_display.sh); the
// browser is tests/windows/opener_recorder.exe, registered for https, http and mailto there.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/main/windows/program.h"
#include "shell/windows/folders.h"
#include "shell/windows/handles.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/windows_shell.h"
#include "standin.h"

namespace solvane::windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view IDENTIFIER = "com.solvane.desktop";
constexpr std::string_view COCKPIT = "https://meinbetrieb.solvane.de/";

fs::path known(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
    fs::path out = path ? path : L"";
    CoTaskMemFree(path);
    return out;
}

fs::path here()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log's messages, without their time stamps.
std::vector<std::string> log_lines()
{
    std::vector<std::string> lines;
    std::istringstream text(read(known(FOLDERID_LocalAppData) / L"com.solvane.desktop" / L"logs" / L"programm.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

bool logged(std::string_view line) { return eventually([&] { return has_line(log_lines(), line); }); }

fs::path opened_file() { return fs::temp_directory_path() / L"solvane-geoeffnet.txt"; }

std::vector<std::string> opened()
{
    std::vector<std::string> lines;
    std::istringstream text(read(opened_file()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

void set_default(HKEY root, const std::wstring& key, const std::wstring& value)
{
    UniqueKey open;
    RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, open.put(), nullptr);
    RegSetValueExW(open.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The text of a window's child that reads exactly `text`, or null.
HWND child_with_text(HWND parent, const std::wstring& text)
{
    struct Search {
        const std::wstring* text;
        HWND found;
    } search{&text, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            wchar_t buffer[512] = L"";
            GetWindowTextW(child, buffer, 512);
            if (*search->text != buffer) return TRUE;
            search->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The question titled `title`, once it is open.
HWND question(const wchar_t* title)
{
    HWND dialog = nullptr;
    const auto open = [&] {
        dialog = FindWindowW(L"#32770", title);
        return dialog && IsWindowVisible(dialog);
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!open() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return open() ? dialog : nullptr;
}

DesktopInfo cockpit_info()
{
    return DesktopInfo{"solvane", "Bäckerei Müller", "/cockpit", "/logo.png", {"https://login.solvane.de"}, false,
                       "0.1.0"};
}

class ShellScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"SOLVANE_NO_MESSAGE_BOX", L"1");
        SetEnvironmentVariableW(L"SOLVANE_OPENED_FILE", opened_file().c_str());
        std::error_code ignored;
        fs::remove_all(known(FOLDERID_RoamingAppData) / L"com.solvane.desktop", ignored);
        fs::remove_all(known(FOLDERID_LocalAppData) / L"com.solvane.desktop", ignored);
        fs::remove(opened_file(), ignored);
        // The system's browser and mail program: the recorder.
        const std::wstring command = L"\"" + (here() / L"opener_recorder.exe").wstring() + L"\" \"%1\"";
        for (const wchar_t* scheme : {L"https", L"http", L"mailto"})
            set_default(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command",
                        command);
    }
    void TearDown() override
    {
        if (program_.joinable()) {
            choose(6);  // quit
            program_.join();
        }
    }

    void store_cockpit()
    {
        const auto folder = known(FOLDERID_RoamingAppData) / L"com.solvane.desktop";
        fs::create_directories(folder);
        std::ofstream(folder / L"einstellungen.json", std::ios::binary) << "{\n  \"cockpit\": \"" << COCKPIT << "\"\n}";
    }

    void start(std::vector<std::string> args = {"solvane.exe"})
    {
        const auto earlier = log_lines();
        const auto readies = std::count(earlier.begin(), earlier.end(), "Programm bereit");
        std::promise<void> running;
        auto ready = running.get_future();
        program_ = std::thread([this, args = std::move(args), running = std::move(running)]() mutable {
            const SecondStart start{args, "C:\\", ""};
            auto instance = acquire_single_instance(IDENTIFIER, start);
            auto* server = std::get_if<InstanceServer>(&instance);
            running.set_value();
            if (!server) {
                exit_code_ = -1;
                return;
            }
            exit_code_ = run_program(args, *server, standin::create_environment, [this](App& app) {
                app.fetch_info = [](const Url&) -> expected<DesktopInfo, InfoError> { return cockpit_info(); };
                app_ = &app;
            });
            app_ = nullptr;
        });
        ready.wait();
        ASSERT_TRUE(eventually([&] {
            const auto lines = log_lines();
            return std::count(lines.begin(), lines.end(), "Programm bereit") > readies;
        }));
    }

    int quit()
    {
        choose(6);
        program_.join();
        return exit_code_;
    }

    static HWND shell_window() { return FindWindowW(SHELL_CLASS, nullptr); }
    // A tray menu entry as the menu sends it: WM_COMMAND with the entry's command id.
    static void choose(std::size_t entry) { PostMessageW(shell_window(), WM_COMMAND, tray_command(entry), 0); }
    static void tray_click(UINT mouse) { SendMessageW(shell_window(), TRAY_MESSAGE, 1, mouse); }

    // The stored start up to the cockpit shown in the main window, as the setup page plays it.
    standin::View start_on_cockpit()
    {
        store_cockpit();
        start();
        auto view = standin::View::find("main");
        EXPECT_TRUE(view);
        EXPECT_TRUE(eventually([&] { return view->source() == "solvane-app://localhost/index.html"; }));
        view->post_message("solvane-app://localhost/index.html", R"({"call":1,"name":"resume","args":"null"})");
        EXPECT_TRUE(eventually([&] { return view->source() == std::string(COCKPIT) + "cockpit"; }));
        return *view;
    }

    std::thread program_;
    int exit_code_ = 0;
    /// The running program, while it runs.
    std::atomic<App*> app_ = nullptr;
};

std::size_t count_calls(std::string_view prefix)
{
    const auto calls = standin::calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(),
                                                  [&](const std::string& call) { return call.starts_with(prefix); }));
}

std::wstring title_of(HWND window)
{
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    return title;
}

TEST_F(ShellScenario, StartsToReadyThenQuitsFromTheTray)
{
    start();
    auto view = standin::View::find("main");
    ASSERT_TRUE(view);
    ASSERT_TRUE(logged("Fenster main: geladen solvane-app://localhost/index.html"));
    const auto lines = log_lines();
    const std::vector<std::string> expected_order = {
        "Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt", "Hauptfenster nach vorn",
        "Taskleistensymbol angelegt",           "Programm bereit"};
    auto at = lines.begin();
    for (const auto& line : expected_order) {
        at = std::find(at, lines.end(), line);
        EXPECT_NE(at, lines.end()) << line;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Hauptfenster angelegt: sichtbar Some(true), Position Some(");
    }));
    EXPECT_TRUE(has_line(lines, "Navigation solvane-app://localhost/index.html: Allow"));
    EXPECT_TRUE(has_line(lines, "Fenster main: lädt solvane-app://localhost/index.html"));

    const auto calls = standin::calls();
    const auto data = (known(FOLDERID_LocalAppData) / L"com.solvane.desktop" / L"EBWebView").wstring();
    EXPECT_TRUE(standin::called(calls, "CreateEnvironment language=de-DE data=" + narrow(data) +
                                           " schemes: solvane-app+secure+host"));
    EXPECT_TRUE(standin::called(calls, "Settings.AreDevToolsEnabled 0"));
    EXPECT_TRUE(standin::called(calls, "AddWebResourceRequestedFilter solvane-app://localhost/*"));
    EXPECT_TRUE(standin::called(calls, "AddScriptToExecuteOnDocumentCreated"));

    // The built-in files, with the page security policy; an unknown one is not found.
    const auto page = view->request_resource("solvane-app://localhost/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    const auto missing = view->request_resource("solvane-app://localhost/fehlt.html");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The window: visible, titled, with the program's minimum size.
    HWND window = view->window();
    EXPECT_TRUE(IsWindowVisible(window));
    wchar_t title[32] = L"";
    GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::wstring(title), L"Solvane");

    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(log_lines().back(), "Programm beendet");
}

TEST_F(ShellScenario, StoredStartOpensTheCockpitThroughTheBridge)
{
    auto view = start_on_cockpit();
    EXPECT_TRUE(logged("Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"));
    EXPECT_TRUE(logged("Navigation https://meinbetrieb.solvane.de/cockpit: Allow"));
    EXPECT_TRUE(logged("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit"));

    // The cockpit may not call the program: no answer, no command.
    view.post_message("https://meinbetrieb.solvane.de/cockpit", R"({"call":2,"name":"resume","args":"null"})");
    // A page message from the setup page's address while the cockpit is shown is not taken either.
    view.post_message("solvane-app://localhost/index.html", R"({"call":3,"name":"resume","args":"null"})");
    std::this_thread::sleep_for(1s);  // a refused call leaves nothing to wait for
    for (const auto& call : standin::calls()) {
        EXPECT_FALSE(call.starts_with("PostWebMessageAsJson {\"call\":2")) << call;
        EXPECT_FALSE(call.starts_with("PostWebMessageAsJson {\"call\":3")) << call;
    }
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"), 1);
}

TEST_F(ShellScenario, BridgeAnswersTheSetupPage)
{
    start();
    auto view = standin::View::find("main");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] { return view->source() == "solvane-app://localhost/index.html"; }));
    // A command that answers without leaving the page: the business for confirmation.
    view->post_message("solvane-app://localhost/index.html",
                       R"({"call":6,"name":"check_address","args":"{\"input\":\"meinbetrieb\"}"})");
    EXPECT_TRUE(standin::wait_for_call([](const auto& calls) {
        return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
            return call.starts_with("PostWebMessageAsJson {\"call\":6,\"ok\":true,\"value\":{") &&
                   call.find("Bäckerei Müller") != std::string::npos;
        });
    })) << ::testing::PrintToString(standin::calls());
    view->post_message("solvane-app://localhost/index.html", R"({"call":7,"name":"Resume","args":"null"})");
    view->post_message("solvane-app://localhost/index.html", R"({"call":8,"name":5,"args":"null"})");
    EXPECT_TRUE(standin::wait_for_call([](const auto& calls) {
        return standin::called(calls, R"(PostWebMessageAsJson {"call":7,"ok":false,"value":"Unbekannter Befehl: Resume"})") &&
               standin::called(calls, R"(PostWebMessageAsJson {"call":8,"ok":false,"value":"Ungültiger Befehl"})");
    }));
}

TEST_F(ShellScenario, NavigationsOfTheCockpitWindow)
{
    auto view = start_on_cockpit();

    // Another site: cancelled before its request, handed to the browser with its query.
    auto outside = view.navigate_page("https://example.org/seite?token=geheim");
    EXPECT_TRUE(outside.cancelled);
    EXPECT_EQ(outside.source, "https://meinbetrieb.solvane.de/cockpit");
    EXPECT_TRUE(logged("Navigation https://example.org/seite: OpenOutside"));
    EXPECT_TRUE(eventually([] { return has_line(opened(), "https://example.org/seite?token=geheim"); }));

    // A redirect hop to the sign-in address: decided at the hop, the sign-in goes to the browser.
    standin::Site site;
    site.redirects["https://meinbetrieb.solvane.de/weiter"] = "https://meinbetrieb.solvane.de/auth/login";
    standin::set_site(site);
    auto hop = view.navigate_page("https://meinbetrieb.solvane.de/weiter");
    EXPECT_TRUE(hop.cancelled);
    EXPECT_EQ(hop.source, "https://meinbetrieb.solvane.de/cockpit");
    EXPECT_TRUE(logged("Navigation https://meinbetrieb.solvane.de/weiter: Allow"));
    EXPECT_TRUE(logged("Navigation https://meinbetrieb.solvane.de/auth/login: SignIn"));
    EXPECT_TRUE(logged("Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"));
    EXPECT_TRUE(eventually([] {
        const auto lines = opened();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("https://meinbetrieb.solvane.de/auth/desktop/start?challenge=");
        });
    }));

    // Back from the cockpit into the setup page: refused by the history rule.
    EXPECT_TRUE(view.step_in_history("solvane-app://localhost/index.html").cancelled);
    EXPECT_EQ(view.source(), "https://meinbetrieb.solvane.de/cockpit");

    // A frame to mailto: refused silently (nothing opened, nothing logged).
    const auto before = opened().size();
    EXPECT_TRUE(view.navigate_frame("mailto:info@example.org"));
    EXPECT_FALSE(view.navigate_frame("https://www.youtube-nocookie.com/embed/x"));
    std::this_thread::sleep_for(500ms);  // a refusal leaves nothing to wait for
    EXPECT_EQ(opened().size(), before);
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("mailto"), std::string::npos) << line;

    // A user's own click on a mail link in a frame reaches the mail program.
    EXPECT_TRUE(view.navigate_frame("mailto:info@example.org", true));
    EXPECT_TRUE(eventually([] { return has_line(opened(), "mailto:info@example.org"); }));

    // The built-in pages: never by a page's script, in any spelling of their host name.
    for (const char* address : {"http://solvane.localhost/index.html", "http://solvane.localhost.:8123/index.html",
                                "solvane-app://localhost/stoerung.html?art=unsicher"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(view.navigate_page(address, false).cancelled);
        EXPECT_EQ(view.source(), "https://meinbetrieb.solvane.de/cockpit");
    }

    // A web address that cannot be reached: the program's own page instead of the runtime's. The
    // page carries no address; the window keeps the one it stands for, and a reload tries it.
    site.failures["https://meinbetrieb.solvane.de/weg"] = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    standin::set_site(site);
    view.navigate_page("https://meinbetrieb.solvane.de/weg");
    EXPECT_TRUE(eventually([&] { return view.source().starts_with("solvane-app://localhost/stoerung.html"); }));
    EXPECT_EQ(view.source().find("meinbetrieb"), std::string::npos) << view.source();
    EXPECT_TRUE(logged("Fenster main: lädt https://meinbetrieb.solvane.de/weg"));
    const auto tries = [] {
        const auto calls = standin::calls();
        return std::count(calls.begin(), calls.end(), "Navigate https://meinbetrieb.solvane.de/weg");
    };
    const auto trouble_pages = [] {
        const auto calls = standin::calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.starts_with("Navigate solvane-app://localhost/stoerung.html");
        });
    };
    const auto shown_before = trouble_pages();
    view.reload();  // still not reachable: the address is tried, and the page comes again
    EXPECT_TRUE(eventually([&] { return tries() == 1; }));
    // The page has come again before the next reload (it stood there before this one, too).
    EXPECT_TRUE(eventually([&] { return trouble_pages() == shown_before + 1; }));
    EXPECT_TRUE(eventually([&] { return view.source().starts_with("solvane-app://localhost/stoerung.html"); }));
    site.failures.clear();
    standin::set_site(site);
    // F5, which the page leaves alone: the runtime's own reload, which tries the address too.
    EXPECT_FALSE(view.press_key(VK_F5));
    EXPECT_TRUE(eventually([&] { return view.source() == "https://meinbetrieb.solvane.de/weg"; }));
    EXPECT_TRUE(logged("Fenster main: geladen https://meinbetrieb.solvane.de/weg"));

    // The cockpit's gateway answers for it with an empty 502: the page says the cockpit is away.
    site.empty_answers["https://meinbetrieb.solvane.de/pause"] = 502;
    standin::set_site(site);
    view.navigate_page("https://meinbetrieb.solvane.de/pause");
    EXPECT_TRUE(eventually([&] { return view.source().starts_with("solvane-app://localhost/stoerung.html"); }));
    EXPECT_NE(view.source().find("art=keine-antwort"), std::string::npos) << view.source();
}

TEST_F(ShellScenario, SignInRoundTripThroughASecondStart)
{
    auto view = start_on_cockpit();
    view.navigate_page("https://meinbetrieb.solvane.de/auth/login");
    ASSERT_TRUE(logged("Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"));
    // The note over the page says where the sign-in went; the page lies below it.
    HWND note = nullptr;
    ASSERT_TRUE(eventually([&] {
        note = FindWindowExW(view.window(), nullptr, L"SolvaneNote", nullptr);
        return note && IsWindowVisible(note);
    }));
    EXPECT_TRUE(child_with_text(note, L"Die Anmeldung wurde in Ihrem Browser geöffnet. Danach geht es hier weiter."));
    EXPECT_TRUE(child_with_text(note, L"Schließen"));
    RECT strip{};
    GetClientRect(note, &strip);
    EXPECT_GT(strip.bottom, 0);
    EXPECT_TRUE(standin::called(standin::calls(), "put_Bounds top=" + std::to_string(strip.bottom)));

    // The browser opens the return link: Windows starts the program a second time with it.
    const std::wstring exe = (here().parent_path().parent_path() / L"solvane.exe").wstring();
    std::wstring command = L"\"" + exe + L"\" \"solvane://anmeldung?cockpit=https%3A%2F%2Fmeinbetrieb.solvane.de&code=" + std::wstring(40, L'c') + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, 30'000);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(code, 0u);  // handed over

    EXPECT_TRUE(logged("Anmeldung wird im Fenster übernommen"));
    EXPECT_TRUE(eventually([&] {
        return view.source().starts_with("https://meinbetrieb.solvane.de/auth/desktop/redeem?code=" + std::string(40, 'c') + "&verifier=");
    }));
    // The return link taken, the note goes and the page has the whole window again.
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(note); }));
    EXPECT_TRUE(standin::wait_for_call([](const auto& calls) { return calls.back() == "put_Bounds top=0" ||
                                                                      standin::called(calls, "put_Bounds top=0"); }));
}

TEST_F(ShellScenario, NewWindowsDownloadsAndAFailedPageProcess)
{
    auto view = start_on_cockpit();

    // A download nobody asked for (a script, a frame of another site, no press in the window): not saved.
    EXPECT_FALSE(view.download("https://meinbetrieb.solvane.de/dateien/ungefragt", L"C:\\temp\\Ungefragt.pdf"));

    // A download whose name is taken twice already.
    const auto downloads = known(FOLDERID_Downloads);
    fs::create_directories(downloads);
    for (const wchar_t* name : {L"Bericht.pdf", L"Bericht (2).pdf"}) std::ofstream(downloads / name) << "alt";
    // The user's press in the window (a real mouse button, seen by the shell's input hook) lets the
    // page save; the file is written in a folder of the window's own and moved to a free name.
    HWND main = view.window();
    RECT frame{};
    GetWindowRect(main, &frame);
    SetForegroundWindow(main);
    INPUT press[3]{};
    press[0].type = press[1].type = press[2].type = INPUT_MOUSE;
    press[0].mi.dx = MulDiv((frame.left + frame.right) / 2, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    press[0].mi.dy = MulDiv((frame.top + frame.bottom) / 2, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    press[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(3, press, sizeof(INPUT)), 3u);
    std::optional<std::wstring> saved;
    ASSERT_TRUE(eventually([&] {
        saved = view.download("https://meinbetrieb.solvane.de/dateien/bericht", L"C:\\temp\\Bericht.pdf");
        return saved.has_value();
    }, 5s));
    EXPECT_EQ(fs::path(*saved).parent_path().parent_path(), downloads);
    EXPECT_TRUE(fs::path(*saved).parent_path().filename().wstring().starts_with(L".solvane-download-"));
    EXPECT_TRUE(eventually([&] { return fs::exists(downloads / L"Bericht (3).pdf"); }));
    EXPECT_EQ(read(downloads / L"Bericht (3).pdf"), "Inhalt");
    EXPECT_EQ(read(downloads / L"Bericht.pdf"), "alt");
    EXPECT_FALSE(fs::exists(fs::path(*saved).parent_path()));
    EXPECT_TRUE(standin::called(standin::calls(), "Download.put_Handled 1"));
    // From another site: cancelled.
    EXPECT_FALSE(view.download("https://example.org/datei.pdf", L"datei.pdf"));
    for (const wchar_t* name : {L"Bericht.pdf", L"Bericht (2).pdf", L"Bericht (3).pdf"}) fs::remove(downloads / name);

    // A cockpit page in a new window: the program's window takes the request (deferral).
    const auto label = view.request_new_window("https://meinbetrieb.solvane.de/bericht");
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, "ansicht-1");
    EXPECT_TRUE(logged("Fenster ansicht-1: geladen https://meinbetrieb.solvane.de/bericht"));
    HWND extra = standin::window_of("ansicht-1");
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(extra) != FALSE; }));
    EXPECT_TRUE(standin::called(standin::calls(), "Deferral.Complete"));
    // Another site: no window, the browser instead.
    EXPECT_FALSE(view.request_new_window("https://example.org/neu"));
    EXPECT_TRUE(eventually([] { return has_line(opened(), "https://example.org/neu"); }));
    // A page's script without the user's click opens nothing elsewhere; its cockpit window it gets.
    EXPECT_FALSE(view.request_new_window("https://example.org/ungefragt", false));
    EXPECT_EQ(view.request_new_window("https://meinbetrieb.solvane.de/liste", false), "ansicht-2");
    EXPECT_FALSE(has_line(opened(), "https://example.org/ungefragt"));
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("ungefragt"), std::string::npos) << line;


    // Only notifications, and only for the cockpit's own document.
    EXPECT_EQ(view.ask_permission(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "https://meinbetrieb.solvane.de/"),
              COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    EXPECT_EQ(view.ask_permission(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "https://meinbetrieb.solvane.de/"),
              COREWEBVIEW2_PERMISSION_STATE_DENY);
    EXPECT_EQ(view.ask_permission(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "https://example.org/"),
              COREWEBVIEW2_PERMISSION_STATE_DENY);

    // The context menu keeps the program's entries: nothing that opens windows or inspects.
    EXPECT_EQ(view.context_menu({"back", "forward", "reload", "-", "openLinkInNewWindow", "copyLinkLocation", "saveLinkAs",
                                 "-", "print", "inspectElement", "-", "copy"}),
              (std::vector<std::string>{"back", "forward", "reload", "-", "copyLinkLocation", "-", "copy"}));
    EXPECT_TRUE(view.context_menu({"inspectElement"}).empty());

    // The page's process ends: the window loads again.
    const auto before = standin::calls();
    const auto navigations =
        std::count_if(before.begin(), before.end(), [](const std::string& call) { return call.starts_with("Navigate "); });
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    EXPECT_TRUE(standin::wait_for_call([&](const auto& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.starts_with("Navigate "); }) > navigations;
    }));
}

TEST_F(ShellScenario, TrayEntriesThroughMenuMessages)
{
    start();
    auto view = standin::View::find("main");
    ASSERT_TRUE(view);
    HWND window = view->window();
    ASSERT_TRUE(shell_window());

    // Closing only hides; a left click on the icon brings the window back.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    const auto fronts = [] {
        const auto lines = log_lines();
        return std::count(lines.begin(), lines.end(), "Hauptfenster nach vorn");
    };
    const auto before = fronts();
    tray_click(WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(fronts(), before + 1);
    tray_click(WM_MBUTTONUP);  // the middle button brings nothing
    EXPECT_EQ(fronts(), before + 1);

    // Without the icon (the taskbar lost it), closing minimises: the window stays in the task
    // list. The taskbar's return puts the icon back, and closing hides again.
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = shell_window();
    icon.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    SendMessageW(shell_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    tray_click(WM_LBUTTONUP);
    EXPECT_FALSE(IsIconic(window));
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    tray_click(WM_LBUTTONUP);

    // Reload runs the page's reload.
    choose(1);
    EXPECT_TRUE(standin::wait_for_call(
        [](const auto& calls) { return standin::called(calls, "ExecuteScript window.location.reload()"); }));

    // The start with the computer, on and off again, in the prefix's real Run key.
    const auto run_value = [] {
        UniqueKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_QUERY_VALUE,
                          key.put()) != ERROR_SUCCESS)
            return false;
        return RegQueryValueExW(key.get(), L"Solvane", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    };
    const bool was = run_value();
    choose(3);
    EXPECT_TRUE(eventually([&] { return run_value() != was; }));
    choose(3);
    EXPECT_TRUE(eventually([&] { return run_value() == was; }));

    // Another business: asked first. Enter chooses the default, "Abbrechen", and nothing changes;
    // a second ask while the question is open asks nothing more.
    store_cockpit();
    const auto settings = known(FOLDERID_RoamingAppData) / L"com.solvane.desktop" / L"einstellungen.json";
    const std::string stored = read(settings);
    choose(4);
    HWND asked = question(L"Anderen Betrieb einrichten?");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(child_with_text(asked, L"Abbrechen"));
    choose(4);
    choose(1);  // the program goes on meanwhile
    const auto reloads = [] {
        const auto calls = standin::calls();
        return std::count(calls.begin(), calls.end(), "ExecuteScript window.location.reload()");
    };
    EXPECT_TRUE(eventually([&] { return reloads() == 2; }));
    PostMessageW(asked, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(asked); }));
    std::this_thread::sleep_for(500ms);  // "Abbrechen" leaves nothing to wait for
    EXPECT_FALSE(FindWindowW(L"#32770", L"Anderen Betrieb einrichten?"));
    EXPECT_EQ(read(settings), stored);
    // Confirmed: the stored address is emptied and the setup page shown.
    choose(4);
    asked = question(L"Anderen Betrieb einrichten?");
    ASSERT_TRUE(asked);
    HWND confirm = child_with_text(asked, L"Anderen Betrieb einrichten");
    ASSERT_TRUE(confirm);
    PostMessageW(asked, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(confirm), BN_CLICKED), reinterpret_cast<LPARAM>(confirm));
    EXPECT_TRUE(eventually([&] { return read(settings) == "{\n  \"cockpit\": null\n}"; }));
    EXPECT_TRUE(standin::wait_for_call(
        [](const auto& calls) { return calls.back() == "Navigate solvane-app://localhost/index.html" ||
                                       standin::called(calls, "Navigate solvane-app://localhost/index.html"); }));

    EXPECT_EQ(quit(), 0);
}

TEST_F(ShellScenario, PlacementRoundTrip)
{
    start();
    HWND window = standin::window_of("main");
    ASSERT_TRUE(window);
    SetWindowPos(window, nullptr, 40, 30, 1100, 760, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT moved{};
    GetWindowRect(window, &moved);
    RECT client{};
    GetClientRect(window, &client);
    const RECT saved_client = client;
    ASSERT_EQ(quit(), 0);

    const auto file = read(known(FOLDERID_RoamingAppData) / L"com.solvane.desktop" / L".window-state.json");
    EXPECT_NE(file.find("\"x\": " + std::to_string(moved.left)), std::string::npos) << file;
    EXPECT_NE(file.find("\"width\": " + std::to_string(client.right)), std::string::npos) << file;

    // The next start opens the window where it was left.
    start();
    window = standin::window_of("main");
    ASSERT_TRUE(window);
    RECT again{};
    GetWindowRect(window, &again);
    EXPECT_EQ(again.left, moved.left);
    EXPECT_EQ(again.top, moved.top);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, saved_client.right);
    EXPECT_EQ(client.bottom, saved_client.bottom);
}

TEST_F(ShellScenario, QuietStartKeepsTheWindowHidden)
{
    start({"solvane.exe", "--autostart"});
    HWND window = standin::window_of("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(has_line(log_lines(), "Start: Version 0.1.0, Autostart true"));
    EXPECT_FALSE(has_line(log_lines(), "Hauptfenster nach vorn"));
    tray_click(WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
}

}  // namespace
}  // namespace solvane::windows

namespace solvane::windows {
namespace {

TEST_F(ShellScenario, TrayMenuOpensWithItsSevenEntries)
{
    start();
    ASSERT_TRUE(shell_window());
    // The right button over the icon opens the popup menu, as the taskbar reports it.
    PostMessageW(shell_window(), TRAY_MESSAGE, 1, WM_RBUTTONUP);
    HWND popup = nullptr;
    ASSERT_TRUE(eventually([&] {
        popup = FindWindowW(L"#32768", nullptr);
        return popup && IsWindowVisible(popup);
    }));
    auto* menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    ASSERT_TRUE(menu);
    ASSERT_EQ(GetMenuItemCount(menu), 7);
    const std::vector<std::wstring> texts = {L"Cockpit öffnen", L"Neu laden", L"", L"Mit dem Computer starten",
                                             L"Anderen Betrieb einrichten \u2026", L"", L"Solvane beenden"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        wchar_t text[64] = L"";
        GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(text), texts[static_cast<std::size_t>(i)]);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        EXPECT_EQ((state & MF_SEPARATOR) != 0, texts[static_cast<std::size_t>(i)].empty());
        EXPECT_EQ(GetMenuItemID(menu, i), texts[static_cast<std::size_t>(i)].empty() ? 0u : tray_command(i));
    }
    // Escape closes it without a choice; the program goes on.
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([] {
        HWND open = FindWindowW(L"#32768", nullptr);
        return !open || !IsWindowVisible(open);
    }));
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace solvane::windows

namespace solvane::windows {
namespace {

// The administrator's preset fixes the business: its tray entry is greyed and does nothing,
// however its command arrives.
TEST_F(ShellScenario, AnEntryThePresetFixesIsGreyedAndDoesNothing)
{
    UniqueKey policy;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Solvane\\Desktop", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, policy.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring cockpit = L"meinbetrieb";
    const DWORD fixed = 1;
    RegSetValueExW(policy.get(), L"cockpit", 0, REG_SZ, reinterpret_cast<const BYTE*>(cockpit.c_str()),
                   static_cast<DWORD>((cockpit.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(policy.get(), L"betrieb_festgelegt", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fixed), sizeof fixed);
    policy.reset();
    start();

    PostMessageW(shell_window(), TRAY_MESSAGE, 1, WM_RBUTTONUP);
    HWND popup = nullptr;
    ASSERT_TRUE(eventually([&] {
        popup = FindWindowW(L"#32768", nullptr);
        return popup && IsWindowVisible(popup);
    }));
    auto* menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    ASSERT_TRUE(menu);
    EXPECT_NE(GetMenuState(menu, 4, MF_BYPOSITION) & MF_GRAYED, 0u);
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([] {
        HWND open = FindWindowW(L"#32768", nullptr);
        return !open || !IsWindowVisible(open);
    }));

    choose(4);
    choose(1);  // handled after it: once the reload is there, the entry has been refused
    EXPECT_TRUE(standin::wait_for_call(
        [](const auto& calls) { return standin::called(calls, "ExecuteScript window.location.reload()"); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(FindWindowW(L"#32770", L"Anderen Betrieb einrichten?"));
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace solvane::windows

namespace solvane::windows {
namespace {

constexpr standin::Held CTRL{true, false, false};

// The zoom keys go to the page first: a page that keeps one (its own shortcut) gets it alone;
// one it leaves alone zooms; a page's message that names a key nobody pressed does nothing.
// The reserved keys are the window's before the page, whatever the page would do with them.
TEST_F(ShellScenario, KeysGoToThePageFirstExceptTheReservedOnes)
{
    auto view = start_on_cockpit();
    EXPECT_TRUE(standin::called(standin::calls(), "Settings.IsZoomControlEnabled 0"));
    const auto zooms = [] { return count_calls("put_ZoomFactor "); };
    const auto zoom_now = [] {
        const auto calls = standin::calls();
        const auto last = std::find_if(calls.rbegin(), calls.rend(),
                                       [](const std::string& call) { return call.starts_with("put_ZoomFactor "); });
        return last == calls.rend() ? std::string() : *last;
    };
    const auto before = zooms();

    // A page's messages naming keys nobody pressed (or keys that never wait for the page): the
    // stand-in hands each to the window at once, and none does anything.
    for (const char* forged : {R"({"key":"zoom-in"})", R"({"key":"zoom-out"})", R"({"key":"zoom-reset"})",
                               R"({"key":"quit"})", R"({"key":"close"})", R"({"key":"full-screen"})",
                               R"({"key":"reload"})"})
        view.post_message(std::string(COCKPIT) + "cockpit", forged);
    EXPECT_EQ(zooms(), before);
    EXPECT_TRUE(IsWindowVisible(view.window()));
    EXPECT_EQ(GetWindowLongPtrW(view.window(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);

    // Ctrl++ that the page cancels: the page had it, nothing else happens.
    EXPECT_FALSE(view.press_key(VK_OEM_PLUS, CTRL, true));
    EXPECT_TRUE(standin::called(standin::calls(), "page keydown 187 cancelled"));
    // Left alone: it zooms once the page's answer is back.
    EXPECT_FALSE(view.press_key(VK_OEM_PLUS, CTRL));
    EXPECT_TRUE(eventually([&] { return zooms() == before + 1; }));
    EXPECT_EQ(zoom_now(), "put_ZoomFactor 110");
    // Ctrl+0 on the number block, left alone: back to 100 %.
    EXPECT_FALSE(view.press_key(VK_NUMPAD0, CTRL));
    EXPECT_TRUE(eventually([&] { return zooms() == before + 2; }));
    EXPECT_EQ(zoom_now(), "put_ZoomFactor 100");

    // A press the page kept waits no longer than a moment: the answer for a press is the
    // page's to give (a page that keeps a key and says otherwise could as well have left it).
    // A real press answered twice (a page repeating the script's message): one step only.
    EXPECT_FALSE(view.press_key(VK_OEM_MINUS, CTRL, true));
    view.post_message(std::string(COCKPIT) + "cockpit", R"({"key":"zoom-out"})");
    view.post_message(std::string(COCKPIT) + "cockpit", R"({"key":"zoom-out"})");
    EXPECT_EQ(zooms(), before + 3);
    EXPECT_EQ(zoom_now(), "put_ZoomFactor 90");

    // The runtime's own keys are left to it, after the page: F5 left alone reloads through the
    // window's rules; cancelled, nothing.
    const auto reloads = [] { return count_calls("runtime key reload"); };
    const auto loads = [] {
        const auto lines = log_lines();
        return std::count(lines.begin(), lines.end(), "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit");
    };
    const auto loaded = loads();
    EXPECT_FALSE(view.press_key(VK_F5, {}, true));
    EXPECT_EQ(reloads(), 0u);
    EXPECT_FALSE(view.press_key(VK_F5));
    EXPECT_EQ(reloads(), 1u);
    EXPECT_TRUE(eventually([&] { return loads() == loaded + 1; }));

    // Reserved: Alt+Left and Alt+Right step in the history (through the window's rule when the
    // step starts) even on a page that would keep them; the page never sees them.
    const auto pages_keydowns = [] { return count_calls("page keydown"); };
    const auto keydowns = pages_keydowns();
    EXPECT_TRUE(view.press_key(VK_LEFT, {false, false, true}, true));
    EXPECT_TRUE(view.press_key(VK_RIGHT, {false, false, true}, true));
    EXPECT_TRUE(standin::called(standin::calls(), "GoBack"));
    EXPECT_TRUE(standin::called(standin::calls(), "GoForward"));
    // AltGr (Ctrl+Alt) is the page's text: AltGr+0 is "}", AltGr+Q "@".
    EXPECT_FALSE(view.press_key('0', {true, false, true}));
    EXPECT_FALSE(view.press_key('Q', {true, false, true}));
    // Ctrl+W on a page that would keep it: the main window goes into the tray.
    HWND main = view.window();
    ASSERT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(view.press_key('W', CTRL, true));
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }));
    EXPECT_EQ(pages_keydowns(), keydowns + 2) << "only the two AltGr keys reached the page";
    EXPECT_EQ(zooms(), before + 3);

    // Ctrl+W in an extra window closes it.
    const auto label = view.request_new_window("https://meinbetrieb.solvane.de/bericht");
    ASSERT_EQ(label, "ansicht-1");
    auto extra = standin::View::find("ansicht-1");
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->press_key('W', CTRL, true));
    EXPECT_TRUE(eventually([] { return standin::window_of("ansicht-1") == nullptr; }));

    // Ctrl+Q ends the program as "Solvane beenden" does.
    tray_click(WM_LBUTTONUP);
    EXPECT_TRUE(view.press_key('Q', CTRL, true));
    program_.join();
    EXPECT_EQ(exit_code_, 0);
    EXPECT_EQ(log_lines().back(), "Programm beendet");
}

// F11: the window's before the page; borderless over the whole monitor, and back to where it
// was on the second F11. The placement memory keeps the place to go back to: a program ended
// in full screen opens full screen, and F11 then brings it to that place.
TEST_F(ShellScenario, FullScreenThereAndBackWithThePlacement)
{
    start();
    auto view = standin::View::find("main");
    ASSERT_TRUE(view);
    HWND window = view->window();
    SetWindowPos(window, nullptr, 60, 50, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT normal{};
    GetWindowRect(window, &normal);
    RECT normal_client{};
    GetClientRect(window, &normal_client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const auto caption = [&] { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION; };
    const auto rect = [&] {
        RECT now{};
        GetWindowRect(window, &now);
        return now;
    };
    const auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };

    // The page would keep F11: it is the window's all the same. Held down, it toggles once.
    EXPECT_TRUE(view->press_key(VK_F11, {}, true, 3));
    EXPECT_FALSE(caption());
    EXPECT_TRUE(same(rect(), monitor.rcMonitor));
    EXPECT_TRUE(view->press_key(VK_F11));
    EXPECT_TRUE(caption());
    EXPECT_TRUE(same(rect(), normal));
    // From a maximised window and back to it; un-maximised, the place from before.
    ShowWindow(window, SW_MAXIMIZE);
    ASSERT_TRUE(IsZoomed(window));
    EXPECT_TRUE(view->press_key(VK_F11));
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_TRUE(same(rect(), monitor.rcMonitor));
    EXPECT_TRUE(view->press_key(VK_F11));
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_TRUE(caption());
    ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(same(rect(), normal));

    // Ended in full screen: the file keeps the place to return to, and full screen.
    EXPECT_TRUE(view->press_key(VK_F11));
    ASSERT_TRUE(same(rect(), monitor.rcMonitor));
    ASSERT_EQ(quit(), 0);
    const auto file = read(known(FOLDERID_RoamingAppData) / L"com.solvane.desktop" / L".window-state.json");
    EXPECT_NE(file.find("\"fullscreen\": true"), std::string::npos) << file;
    EXPECT_NE(file.find("\"x\": " + std::to_string(normal.left)), std::string::npos) << file;
    EXPECT_NE(file.find("\"width\": " + std::to_string(normal_client.right)), std::string::npos) << file;
    EXPECT_NE(file.find("\"decorated\": true"), std::string::npos) << file;

    start();
    view = standin::View::find("main");
    ASSERT_TRUE(view);
    window = view->window();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(caption());
    EXPECT_TRUE(same(rect(), monitor.rcMonitor));
    EXPECT_TRUE(view->press_key(VK_F11));
    EXPECT_TRUE(caption());
    EXPECT_TRUE(same(rect(), normal));
    ASSERT_EQ(quit(), 0);
    const auto after = read(known(FOLDERID_RoamingAppData) / L"com.solvane.desktop" / L".window-state.json");
    EXPECT_NE(after.find("\"fullscreen\": false"), std::string::npos) << after;
    EXPECT_NE(after.find("\"x\": " + std::to_string(normal.left)), std::string::npos) << after;
}

// A click on the tray's balloon: the notice's click action, as a notification's on the desktop.
TEST_F(ShellScenario, ABalloonsClickRunsItsNoticesAction)
{
    start();
    ASSERT_TRUE(app_.load());
    // Work queued to the shell's thread before a window's operation has run when it returns;
    // the taskbar's reports are sent to the shell's window (answered when handled).
    const auto settled = [&] { (void)app_.load()->shell.window("main")->is_visible(); };
    const auto report = [](UINT event) { SendMessageW(shell_window(), TRAY_MESSAGE, 1, event); };
    int clicks = 0;
    std::string chosen;
    app_.load()->shell.notify(DesktopNotice{"Neue Nachricht", "Frau Berger hat geantwortet.", {},
                                            [&](std::string_view id) {
                                                ++clicks;
                                                chosen = id;
                                            },
                                            {}});
    settled();
    report(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(chosen, "default");
    // Its action is used up.
    report(NIN_BALLOONUSERCLICK);
    // The background notice (closing into the tray) has no action.
    SendMessageW(standin::window_of("main"), WM_CLOSE, 0, 0);
    settled();
    report(NIN_BALLOONUSERCLICK);
    // A balloon that timed out clicks nothing.
    app_.load()->shell.notify(DesktopNotice{"Zweite Nachricht", "Text", {}, [&](std::string_view) { clicks += 100; }, {}});
    settled();
    report(NIN_BALLOONTIMEOUT);
    report(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(quit(), 0);
}

// The page's title names an extra window ("{title} – Solvane"), also when a script changes it;
// the main window keeps the program's name.
TEST_F(ShellScenario, TheDocumentTitleNamesExtraWindows)
{
    auto view = start_on_cockpit();
    standin::Site site;
    site.titles["https://meinbetrieb.solvane.de/bericht"] = "Monatsbericht";
    site.titles["https://meinbetrieb.solvane.de/cockpit"] = "Übersicht";
    standin::set_site(site);
    ASSERT_EQ(view.request_new_window("https://meinbetrieb.solvane.de/bericht"), "ansicht-1");
    HWND extra = standin::window_of("ansicht-1");
    ASSERT_TRUE(extra);
    EXPECT_TRUE(eventually([&] { return title_of(extra) == L"Monatsbericht \u2013 Solvane"; })) << narrow(title_of(extra));
    auto extra_view = standin::View::find("ansicht-1");
    ASSERT_TRUE(extra_view);
    extra_view->set_title("Bericht März");
    EXPECT_EQ(title_of(extra), L"Bericht März \u2013 Solvane");
    view.set_title("Übersicht");
    EXPECT_EQ(title_of(view.window()), L"Solvane");
}

}  // namespace
}  // namespace solvane::windows
