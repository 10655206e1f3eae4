// Drives the GTK shell in a real window and prints what its window policy and the page
// command bridge report, one line each, for shell_check_test.sh to compare.
//
//   shell_check pages               CSP, bridge (main, another window, an https page), policy, TLS failure
//   shell_check downloads DIR URL   the downloads the page at URL starts (see shell_check_test.sh), saved in DIR
//   shell_check windows             pages asking for new windows (needs two clicks from outside)
//   shell_check close               close requests (needs WM_DELETE_WINDOW from outside), geometry, focus
//   shell_check cookie set|check    a cookie set in one run is there in the next
//   shell_check fail-start          a startup hook that fails
//   shell_check placement DIR       the placement memory in DIR: a window closed before it was ever shown
//
// It ends with 0 when the scenario ran to its end and 1 after 30 s without.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/config.h"
#include "core/url.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using namespace solvane;
using namespace std::chrono_literals;

// The program's own policy, so the check sees what the setup page gets.
const std::string policy = page_security_policy();

// ---- the built-in pages of the check ----
//
// Every page reports by a script navigation of its window to /report on the test server
// (https://webseite.solvane.de, the test cockpit): a page may start that navigation, the
// navigation hook hears of it and refuses it, and the check prints what it carried. No
// page may send its window to the built-in scheme, so that is no way to report.

constexpr std::string_view csp_html =
    "<!doctype html><html><head><meta charset=utf-8><title>CSP</title></head><body>"
    "<p id=out style='color: red'>CSP</p>"
    "<script>window.inlineRan = true;</script>"
    "<script src=\"csp.js\"></script></body></html>";
constexpr std::string_view csp_js = R"js(
const violations = [];
document.addEventListener("securitypolicyviolation", (event) => violations.push(event.originalPolicy));
let evalRan = false;
try { eval("evalRan = true"); } catch (_) {}
const styled = getComputedStyle(document.getElementById("out")).color === "rgb(255, 0, 0)";
setTimeout(() => {
  location.href = "https://webseite.solvane.de/report?" + new URLSearchParams({
    inline: String(window.inlineRan === true), external: "true", eval: String(evalRan),
    inline_style: String(styled), policy: violations[0] || ""});
}, 300);
)js";

constexpr std::string_view bridge_html =
    "<!doctype html><html><head><meta charset=utf-8><title>Bridge</title></head><body><p>Bridge</p>"
    "<script src=\"bridge.js\"></script></body></html>";
constexpr std::string_view bridge_js = R"js(
const calls = [
  {id: 1, name: "echo", args: {text: "grüß dich", n: [1, 2]}},
  {id: 2, name: "unbekannt", args: null},
  {id: 3, name: "fail", args: {}},
  {id: 4, name: "later", args: {}},
  {id: 5, name: "drop"},
  {id: 6, args: 1},
];
const replies = {};
let reported = false;
const report = () => {
  if (reported) return;
  reported = true;
  location.href = "https://webseite.solvane.de/report?" + new URLSearchParams({
    bridge: JSON.stringify(calls.map((call) => replies[call.id] || null))});
};
document.addEventListener("solvane:reply", (event) => {
  const reply = JSON.parse(event.detail);
  replies[reply.id] = reply;
  if (Object.keys(replies).length === calls.length) report();
});
document.dispatchEvent(new CustomEvent("solvane:invoke", {detail: "not json"}));
document.dispatchEvent(new CustomEvent("solvane:invoke", {detail: {id: 7, name: "echo"}}));
for (const call of calls) document.dispatchEvent(new CustomEvent("solvane:invoke", {detail: JSON.stringify(call)}));
setTimeout(report, 1500);
)js";

// Run in an https page: looks for any way to the program's commands.
constexpr std::string_view https_probe = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const direct = handlers && handlers.solvane ? "present" : "absent";
  let replied = false;
  document.addEventListener("solvane:reply", () => { replied = true; });
  document.dispatchEvent(new CustomEvent("solvane:invoke",
      {detail: JSON.stringify({id: 1, name: "echo", args: {von: "https"}})}));
  if (handlers && handlers.solvane) { try { handlers.solvane.postMessage({name: "echo", args: "{}"}); } catch (_) {} }
  setTimeout(() => {
    location.href = location.origin + "/report?" + new URLSearchParams({
      webkit: typeof window.webkit, handler: direct, replied: String(replied)});
  }, 1000);
})();)js";

constexpr std::string_view opener_html =
    "<!doctype html><html><head><meta charset=utf-8><title>Opener</title>"
    "<link rel=stylesheet href=\"opener.css\"></head><body>"
    "<button id=open>window.open</button><a id=blank href=\"ziel.html?nein\" target=\"_blank\">_blank</a>"
    "<script src=\"opener.js\"></script></body></html>";
constexpr std::string_view opener_css =
    "html, body { margin: 0; height: 100%; } body { display: flex; }"
    "#open, #blank { flex: 1; font-size: 40px; border: 0; background: #dde; }"
    "#blank { background: #ede; display: flex; align-items: center; justify-content: center; }";
constexpr std::string_view opener_js = R"js(
document.getElementById("open").addEventListener("click", () => {
  const opened = window.open("ziel.html", "benannt", "left=50,top=60,width=300,height=200");
  setTimeout(() => {
    location.href = "https://webseite.solvane.de/report?" + new URLSearchParams({
      returned: String(opened !== null), closed: String(opened !== null && opened.closed)});
  }, 1500);
});
)js";
constexpr std::string_view target_html =
    "<!doctype html><html><head><meta charset=utf-8><title>Ziel</title></head><body><p>Ziel</p>"
    "<script src=\"ziel.js\"></script></body></html>";
constexpr std::string_view target_js = R"js(
location.href = "https://webseite.solvane.de/report?" + new URLSearchParams({
  opener: String(window.opener !== null), name: window.name});
)js";

constexpr std::string_view plain_html =
    "<!doctype html><html><head><meta charset=utf-8><title>Seite</title><link rel=stylesheet href=\"opener.css\">"
    "</head><body><button id=open>Solvane</button></body></html>";

const std::vector<BuiltInFile> files = {
    {"/csp.html", "text/html", csp_html},
    {"/csp.js", "text/javascript", csp_js},
    {"/bridge.html", "text/html", bridge_html},
    {"/bridge.js", "text/javascript", bridge_js},
    {"/opener.html", "text/html", opener_html},
    {"/opener.css", "text/css", opener_css},
    {"/opener.js", "text/javascript", opener_js},
    {"/ziel.html", "text/html", target_html},
    {"/ziel.js", "text/javascript", target_js},
    {"/plain.html", "text/html", plain_html},
};

// ---- output ----

std::mutex output_mutex;

void say(const std::string& line)
{
    std::lock_guard lock(output_mutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string text(const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; }

// ---- the scenarios ----

struct Check {
    Shell* shell = nullptr;
    std::string mode;
    std::string argument;
    std::string page;
    std::set<std::string> seen;  // events of the scenario so far (loop thread only)

    // Runs `action` after `delay` from a worker thread: window operations from
    // outside the loop thread are part of what is checked.
    void later(std::chrono::milliseconds delay, std::function<void()> action)
    {
        shell->spawn([delay, action = std::move(action)] {
            std::this_thread::sleep_for(delay);
            action();
        });
    }

    std::shared_ptr<Window> window(const std::string& label) { return shell->window(label); }

    void navigate(const std::string& label, const char* address)
    {
        auto url = parse_url(address);
        auto target = window(label);
        if (!url || !target || !target->navigate(*url)) say("navigate failed " + label);
    }

    void done() { shell->exit(0); }

    // What the check decides for each window: it prints what the window reports.
    class Policy : public WindowPolicy {
    public:
        Policy(Check& check, std::string label) : check_(check), label_(std::move(label)) {}

        bool navigation(const Url& url, Initiator) override
        {
            if (url.scheme() == "https" && url.path() == "/report") {
                check_.report(label_, url);
                return false;
            }
            say("navigation " + label_ + " " + url.href());
            return true;
        }
        void page_load(PageLoad event, const Url& url) override
        {
            say("page_load " + label_ + (event == PageLoad::Started ? " Started " : " Finished ") + url.href());
            if (event == PageLoad::Finished) check_.loaded(label_, url);
        }
        std::optional<WindowSpec> new_window(const Url& url, const WindowFeatures& features) override
        {
            say("new_window " + label_ + " " + url.href() + " x=" + text(features.x) + " y=" + text(features.y) +
                " width=" + text(features.width) + " height=" + text(features.height));
            if (url.query() == "nein") return std::nullopt;
            WindowSpec spec;
            spec.label = "ansicht-1";
            spec.title = "Ansicht";
            spec.width = 500;
            spec.height = 400;
            spec.x = features.x;
            spec.y = features.y;
            spec.policy = std::make_shared<Policy>(check_, "ansicht-1");
            return spec;
        }
        std::optional<std::filesystem::path> download_requested(const Url& url, const std::filesystem::path& proposed,
                                                                DownloadCause) override
        {
            say("download_requested " + url.href() + " " + proposed.string());
            if (proposed.filename() == "verweigert.txt") {
                // Refused at its start: no end is reported for it, so its step ends here.
                say("download_refused " + url.href());
                ++check_.downloads_finished;
                check_.later(std::chrono::milliseconds(0), [&check = check_] {
                    check.next_download_step();
                    check.advance();
                });
                return std::nullopt;
            }
            return std::filesystem::path(check_.argument) / proposed.filename();
        }
        void download_finished(const Url& url, const std::optional<std::filesystem::path>& path,
                               bool succeeded) override
        {
            say("download_finished " + url.href() + " " + (path ? path->string() : "-") +
                (succeeded ? " ok" : " failed"));
            ++check_.downloads_finished;
            check_.next_download_step();
            check_.advance();
        }

    private:
        Check& check_;
        std::string label_;
    };

    // The page starts its downloads one at a time, each when the one before has ended,
    // so that no step overtakes another on a slow machine.
    void next_download_step()
    {
        if (auto main = window("main")) (void)main->run_script("next();");
    }

    int downloads_finished = 0;
    int downloads_started = -1;  // told by the page when it has started all of them

    WindowSpec spec_for(const std::string& label, const std::string& page)
    {
        WindowSpec spec;
        spec.label = label;
        spec.built_in_page = page;
        spec.title = "Shell Check";
        spec.width = 800;
        spec.height = 600;
        spec.min_width = 400;
        spec.min_height = 300;
        spec.policy = std::make_shared<Policy>(*this, label);
        return spec;
    }

    expected<void, std::string> startup(Shell& shell_ref)
    {
        shell = &shell_ref;
        if (mode == "fail-start") return unexpected(std::string("absichtlich"));
        later(30s, [this] {
            say("timeout");
            shell->exit(1);
        });
        std::string first = "csp.html";
        if (mode == "windows") first = "opener.html";
        if (mode == "close" || mode == "placement") first = "plain.html";
        WindowSpec main_spec = spec_for("main", first);
        main_spec.command_bridge = true;
        if (mode == "cookie" || mode == "downloads") {
            main_spec.built_in_page.reset();
            main_spec.url = parse_url(mode == "cookie" ? "https://webseite.solvane.de/api/v1/desktop/info" : page);
            if (!main_spec.url) return unexpected(std::string("unusable address"));
        }
        auto main = shell->create_window(std::move(main_spec));
        if (!main) return unexpected("main window: " + main.error());
        const auto visible = (*main)->is_visible();
        say(std::string("created main visible=") + (visible && *visible ? "true" : "false"));

        if (mode == "placement") {
            for (const char* label : {"nie-gezeigt", "versteckt"}) {
                WindowSpec hidden = spec_for(label, "plain.html");
                hidden.visible = false;
                hidden.focused = false;
                (void)shell->create_window(std::move(hidden));
            }
        }
        if (mode == "close") {
            (*main)->on_close_requested([this] {
                say("close_requested main");
                std::lock_guard lock(close_mutex);
                close_seen = true;
                return true;
            });
            WindowSpec extra = spec_for("extra", "plain.html");
            extra.title = "Extra";
            extra.x = 0;
            extra.y = 0;
            extra.width = 300;
            extra.height = 200;
            extra.focused = false;
            (void)shell->create_window(std::move(extra));
            WindowSpec hidden = spec_for("versteckt", "plain.html");
            hidden.title = "Versteckt";
            hidden.visible = false;
            hidden.focused = false;
            auto built = shell->create_window(std::move(hidden));
            const auto hidden_visible = built ? (*built)->is_visible() : expected<bool, ShellError>(false);
            say(std::string("created versteckt visible=") + (hidden_visible && *hidden_visible ? "true" : "false"));
        }
        return {};
    }

    void report(const std::string& label, const Url& url)
    {
        std::string line = "report " + label;
        std::string key;
        for (const auto& [name, value] : parse_form(url.query().value_or(""))) {
            line += " " + name + "=" + value;
            if (key.empty()) key = name;
            if (name == "downloads") downloads_started = std::atoi(value.c_str());
        }
        say(line);
        seen.insert(label + " " + key);
        advance();
    }

    void loaded(const std::string& label, const Url& url)
    {
        seen.insert("loaded " + label + " " + url.href());
        if (mode == "downloads" && url.path() == "/seite.html" && seen.count("first step") == 0) {
            seen.insert("first step");
            next_download_step();
        }
        if (url.scheme() == "https" && url.host() == "webseite.solvane.de") {
            if (mode == "cookie" && argument == "set") {
                (void)window(label)->run_script(
                    "document.cookie = 'angemeldet=ja; Max-Age=3600; Secure; Path=/';"
                    "location.href = location.origin + '/report?' + new URLSearchParams({cookie: document.cookie});");
            } else if (mode == "cookie") {
                (void)window(label)->run_script(
                    "location.href = location.origin + '/report?' + new URLSearchParams({cookie: document.cookie});");
            } else {
                (void)window(label)->run_script(https_probe);
            }
        }
        advance();
    }

    void advance()
    {
        auto has = [&](const std::string& event) { return seen.count(event) > 0; };
        if (mode == "pages") {
            if (has("main inline") && !has("step bridge")) {
                seen.insert("step bridge");
                navigate("main", "solvane-app://localhost/bridge.html");
            } else if (has("main bridge") && !has("step https")) {
                seen.insert("step https");
                (void)shell->create_window(spec_for("neben", "bridge.html"));
                navigate("main", "https://webseite.solvane.de/api/v1/desktop/info");
            } else if (has("main webkit") && has("neben bridge") && !has("step tls")) {
                seen.insert("step tls");
                navigate("main", "https://fremdzertifikat.solvane.de/api/v1/desktop/info");
                later(2500ms, [this] { done(); });
            }
        } else if (mode == "windows") {
            if (has("loaded main solvane-app://localhost/opener.html") && !has("step ready")) {
                seen.insert("step ready");
                say("ready");
            }
            if (has("main returned") && has("ansicht-1 opener") && !has("step end")) {
                seen.insert("step end");
                later(1000ms, [this] {
                    say(std::string("window ansicht-1 exists=") + (window("ansicht-1") ? "true" : "false"));
                    done();
                });
            }
        } else if (mode == "close") {
            if (has("loaded main solvane-app://localhost/plain.html") &&
                has("loaded extra solvane-app://localhost/plain.html") && !has("step ready")) {
                seen.insert("step ready");
                auto main = window("main");
                const auto position = main->outer_position();
                const auto size = main->inner_size();
                if (position && size)
                    say("geometry main position=" + std::to_string(position->x) + "," + std::to_string(position->y) +
                        " size=" + std::to_string(size->width) + "x" + std::to_string(size->height));
                say("ready");
                later(200ms, [this] { watch_close(); });
            }
        } else if (mode == "placement") {
            // A window that was never shown closes (as one whose first page went elsewhere),
            // another stays hidden; the loop then ends in order and the memory is written.
            if (has("loaded main solvane-app://localhost/plain.html") &&
                has("loaded nie-gezeigt solvane-app://localhost/plain.html") && !has("step close")) {
                seen.insert("step close");
                (void)window("nie-gezeigt")->run_script("window.close();");
                later(0ms, [this] {
                    for (int i = 0; i < 100 && window("nie-gezeigt"); ++i) std::this_thread::sleep_for(100ms);
                    say(std::string("nie-gezeigt open=") + (window("nie-gezeigt") ? "true" : "false"));
                    std::this_thread::sleep_for(500ms);  // main has been placed by then
                    done();
                });
            }
        } else if (mode == "cookie") {
            if (has("main cookie")) done();
        } else if (mode == "downloads") {
            if (downloads_started >= 0 && downloads_finished == downloads_started && !has("step end")) {
                seen.insert("step end");
                done();
            }
        }
    }

    // From a worker: waits until main's close was refused and extra has gone.
    void watch_close()
    {
        for (int i = 0; i < 100; ++i) {
            auto main = window("main");
            const bool extra_gone = !window("extra");
            const auto visible = main ? main->is_visible() : expected<bool, ShellError>(false);
            if (main && extra_gone && visible && *visible && close_requested()) {
                say("after close main open=true visible=true extra open=false");
                done();
                return;
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    bool close_requested()
    {
        std::lock_guard lock(close_mutex);
        return close_seen;
    }
    std::mutex close_mutex;
    bool close_seen = false;  // set on the loop thread, read by watch_close
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);  // as the program does, before anything else
    if (argc < 2) {
        std::fputs("usage: shell_check pages | downloads DIR URL | windows | close | cookie set|check | fail-start | "
                   "placement DIR\n",
                   stderr);
        return 2;
    }
    Check check;
    check.mode = argv[1];
    check.argument = argc > 2 ? argv[2] : "";
    check.page = argc > 3 ? argv[3] : "";

    ShellConfig config;
    config.display_name = "Shell Check";
    config.version = "0.1.0";
    config.identifier = "com.solvane.shell-check";
    config.page_security_policy = std::string(policy);
    config.built_in_files = files;
    config.link_schemes = {"solvane"};
    // Everything the shell names or says comes from here: the texts differ from the
    // program's, so the checks show that none is built into the shell.
    config.built_in_origin = {"solvane-app", "localhost"};
    config.bridge = {"solvane", "solvane:invoke", "solvane:reply"};
    config.texts = {
        .command_refused = "check: refused",
        .command_invalid = "check: invalid call",
        .command_unknown = "check: unknown command ",
        .command_failed = "check: failed",
        .command_unanswered = "check: no answer",
        .arguments_invalid = "check: bad arguments",
        .answer_invalid = "check: bad answer",
        .answer_unrepresentable = "check: answer not representable",
        .not_found = "check: not found\n",
        .no_display = "check: no display",
        .unknown_error = "check: unknown error",
        .no_worker_thread = "check: no thread for a task",
        .find_bar = {"check: find", "check: next", "check: previous", "check: close", "check: none", "check: {}"},
        .notification_action = "check: show",
        .note_close = "check: close note",
    };
    config.start_failed = [](std::string_view reason) {
        std::fprintf(stderr, "Shell Check could not start: %.*s\n", static_cast<int>(reason.size()),
                     reason.data());
        return 101;
    };
    if (check.mode == "placement")
        config.placement = PlacementSettings{check.argument, ".window-state.json", PLACEMENT_FLAGS, {}, {}};

    ShellProgram program;
    program.startup = [&](Shell& shell) { return check.startup(shell); };
    program.run_event = [&](RunEvent event) {
        say(event == RunEvent::Ready ? "run_event Ready" : "run_event Exit");
        if (event != RunEvent::Exit || check.mode != "close") return;
        // The loop has ended: windows still answer on this thread (the program saves
        // its placement here), and a caller on another thread gets an error at once.
        auto main = check.window("main");
        const auto size = main ? main->inner_size() : expected<PhysicalSize, ShellError>(unexpected(ShellError("-")));
        say(std::string("at exit on the loop thread: ") + (size ? "answered" : "error"));
        std::thread([&] {
            const auto visible = main ? main->is_visible() : expected<bool, ShellError>(true);
            say(std::string("at exit on another thread: ") + (visible ? "answered" : "error"));
        }).join();
    };
    program.command = [&](std::string_view name, std::string_view args, BridgeReply reply) {
        say("command " + std::string(name) + " " + std::string(args));
        if (name == "echo") {
            reply(true, std::string(args));
        } else if (name == "fail") {
            reply(false, "absichtlich fehlgeschlagen");
        } else if (name == "later") {
            check.shell->spawn([reply = std::move(reply)] {
                std::this_thread::sleep_for(200ms);
                reply(true, "\"später\"");
                reply(true, "\"zweimal\"");  // only the first answer counts
            });
        } else if (name == "drop") {
            // Answered by the shell when the last copy of the reply goes.
        } else {
            return false;
        }
        return true;
    };
    return run_gtk_shell(config, std::move(program), argc, argv);
}
