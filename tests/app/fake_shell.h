// A window shell for unit tests of the program logic: it records what the
// logic asked of it and answers from fields the test sets.
//
// With `drive_web_views` set, each window it builds has a web view that reports what a
// WebKitGTK view reports, in WebKit's order, to the window's NavigationTracker, and the
// verdicts are applied through the window's policy as the GTK shell applies them. A test
// then says what the web view did ("the user clicks", "a frame loads", "the page opens a
// window") and checks what the program did.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace solvane::testing {

/// What the network gives for a window's load of an address (after its redirect hops).
enum class Answer {
    Page,          // a page, over a connection that passed its checks
    Unreachable,   // nothing answers
    Insecure,      // the certificate does not pass
    EmptyGateway,  // 502, 503 or 504 with an empty body
    File,          // a response the view cannot show: it is saved as a download
};

class FakeShell;

class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    [[nodiscard]] std::string label() const override { return label_; }
    expected<void, ShellError> navigate(const Url& url) override
    {
        record("navigate " + url.href());
        if (fail_navigate) return unexpected(ShellError("navigation refused"));
        if (tracker_) load(url);
        return {};
    }
    expected<void, ShellError> run_script(std::string_view script) override
    {
        record("run_script " + std::string(script));
        return {};
    }
    expected<void, ShellError> show() override { return act("show", visible = true); }
    expected<void, ShellError> hide() override { return act("hide", visible = false); }
    expected<void, ShellError> set_focus() override { return act("set_focus", true); }
    expected<void, ShellError> unminimize() override { return act("unminimize", true); }
    expected<bool, ShellError> is_visible() override { return visible; }
    expected<PhysicalPosition, ShellError> outer_position() override { return PhysicalPosition{320, 110}; }
    expected<PhysicalSize, ShellError> inner_size() override { return PhysicalSize{1280, 860}; }
    void on_close_requested(std::function<bool()> handler) override { close_handler = std::move(handler); }
    expected<void, ShellError> minimize() override { return act("minimize", true); }
    expected<void, ShellError> show_note(NoteSpec spec) override
    {
        record("show_note " + spec.text);
        note = std::move(spec);
        return {};
    }
    expected<void, ShellError> close_note() override
    {
        record("close_note");
        note.reset();
        return {};
    }

    /// What the user's close button would do: true when the close was cancelled.
    bool request_close() { return close_handler && close_handler(); }

    [[nodiscard]] std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // ---- The web view (a window built while the shell drives web views) ----
    // Each event below runs the shell's loop afterwards (see FakeShell::run_loop).

    /// The user clicks a link in the page that navigates the window.
    void user_clicks(std::string_view address) { navigation(address, Initiator::User, NavigationKind::Link); }
    /// The page's script navigates the window without the user (location.href, a refresh).
    void script_navigates(std::string_view address) { navigation(address, Initiator::Page, NavigationKind::Other); }
    /// A frame inside the page loads an address (its own src or script; `by`: the user's click in it).
    void frame_loads(std::string_view address, Initiator by = Initiator::Page);
    /// The user goes back or forward (keys, mouse buttons) to a page of the window's history;
    /// false when the window takes no step there.
    bool user_steps_to(std::string_view address);
    /// The user presses F5.
    void user_reloads();
    /// The page reloads itself (location.reload(), no gesture).
    void page_reloads();
    /// A page asks for a new window (window.open, a link with a target): the window built for
    /// it, or null when there is none.
    std::shared_ptr<FakeWindow> page_opens_window(std::string_view address, bool gesture = true,
                                                  const WindowFeatures& features = {});
    /// A download begins in the window; `saved`: its file arrives, under `saved_as` when given
    /// (the free name the shell took beside the one the policy chose).
    void download(std::string_view address, const std::filesystem::path& proposed, DownloadCause cause,
                  bool saved = true, const std::optional<std::filesystem::path>& saved_as = std::nullopt);
    /// The process that drew the page ended unasked.
    void display_crashes();
    /// The page's title changes.
    void page_title_changes(std::string_view page_title);
    /// The page shows a desktop notification: what the desktop shows, or absent when it may not.
    std::optional<NotificationText> page_notifies(std::string_view title, std::string_view body);
    /// The user clicks a notification of the window's page.
    void notification_clicked();
    /// The user presses a zoom key, Ctrl+Q.
    void zoom_key(ZoomStep step);
    void quit_key();
    /// The web view offers a context menu: what it shows.
    std::vector<ContextMenuEntry> context_menu_for(const std::vector<ContextMenuEntry>& offered);

    /// Every request that left the web view, the window's and its frames', in order.
    std::vector<std::string> requests;
    /// The address the window shows, and the one the program's own page there stands for.
    [[nodiscard]] std::optional<Url> shown() const { return tracker_ ? tracker_->shown() : std::nullopt; }
    [[nodiscard]] std::optional<Url> stands_for() const { return tracker_ ? tracker_->stands_for() : std::nullopt; }
    /// The window's title (as built, then as the policy names it) and zoom.
    std::string title;
    int zoom_level = ZOOM_NORMAL;
    /// The window went unseen (it never showed a page); the shell closes it.
    bool discarded = false;
    /// The desktop's notifications of the window's page.
    std::vector<NotificationText> page_notices;

    std::function<bool()> close_handler;
    /// The note shown over the page, if any.
    std::optional<NoteSpec> note;
    bool fail_navigate = false;
    bool fail_window_operations = false;
    bool visible = false;

private:
    friend class FakeShell;
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The shell's side of the web view (defined after FakeShell).
    void attach(FakeShell& shell, const WindowSpec& spec);
    void load(const Url& url, std::optional<Url> stands_for = std::nullopt,
              std::optional<LoadFailure> failure = std::nullopt);
    void navigation(std::string_view address, Initiator by, NavigationKind kind);
    bool play_pending();
    void play(const NavigationStart& start);
    void end_load(const Url& url, Answer answer);
    void fail(const Url& url, FailureKind kind);
    Verdict settle(Verdict verdict);

    FakeShell* shell_ = nullptr;
    std::shared_ptr<WindowPolicy> policy_;
    std::optional<NavigationTracker> tracker_;
    // What the program gave the web view to load, played by the shell's loop.
    std::deque<Url> pending_;
    // Shown once its first page commits (a window built for a page's request waits for it).
    bool visible_wanted_ = false;
    expected<void, ShellError> act(std::string_view what, bool)
    {
        record(std::string(what));
        if (fail_window_operations) return unexpected(ShellError("window operation failed"));
        return {};
    }

    std::string label_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakeTray : public Tray {
public:
    expected<void, ShellError> set_checked(std::string_view id, bool checked) override
    {
        marks.emplace_back(std::string(id), checked);
        return {};
    }
    bool is_shown() override { return shown; }
    TraySpec spec;
    /// A notification area shows the icon.
    bool shown = true;
    std::vector<std::pair<std::string, bool>> marks;
};

class FakeShell : public Shell {
public:
    std::shared_ptr<FakeWindow> add_window(const std::string& label)
    {
        auto window = std::make_shared<FakeWindow>(label);
        windows[label] = window;
        return window;
    }
    std::shared_ptr<Window> window(std::string_view label) override
    {
        const auto found = windows.find(std::string(label));
        return found == windows.end() ? nullptr : handle(found->second);
    }
    expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec) override
    {
        auto window = build(spec);
        if (!window) return unexpected(ShellError("no web view"));
        if (window->tracker_) {
            // Its first page, once the loop runs.
            if (spec.built_in_page) {
                if (auto page = built_in_page_url(*spec.built_in_page)) window->load(*page);
            } else if (spec.url) {
                window->load(*spec.url);
            }
        }
        built.push_back(std::move(spec));
        return handle(window);
    }
    /// Lets the web views do what they were asked (the loads the program gave them, its own
    /// pages in place of failures) as the event loop would, and closes the windows that went
    /// unseen.
    void run_loop()
    {
        for (int round = 0; round < 100; ++round) {
            bool played = false;
            for (const auto& [label, window] : std::map(windows)) played = window->play_pending() || played;
            std::erase_if(windows, [](const auto& entry) { return entry.second->discarded; });
            if (!played) return;
        }
        throw std::runtime_error("the web views keep loading");
    }
    /// What the network gives for an address; by default every address is a page.
    std::function<Answer(const Url&)> network = [](const Url&) { return Answer::Page; };
    /// Redirects: an address (href) and where its response sends the load.
    std::map<std::string, std::string> redirects;
    std::optional<std::filesystem::path> config_dir() override { return config; }
    std::optional<std::filesystem::path> log_dir() override { return logs; }
    std::optional<std::filesystem::path> download_dir() override { return downloads; }
    bool open_default(std::string_view uri) override
    {
        opened.emplace_back(uri);
        return !fail_open;
    }
    bool reveal_file(const std::filesystem::path& file) override
    {
        revealed.push_back(file);
        return true;
    }
    void spawn(std::function<void()> task) override
    {
        ++spawned;
        if (threaded_tasks) {
            std::lock_guard lock(workers_mutex_);
            workers_.emplace_back(std::move(task));
            return;
        }
        task();  // by default tests run tasks at once, on the calling thread
    }
    /// Waits for the tasks started on threads of their own.
    void join_tasks()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(workers_mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
    }
    ~FakeShell() override { join_tasks(); }
    void exit(int code) override { exit_code = code; }
    expected<void, FileError> register_link_schemes() override
    {
        ++link_registrations;
        if (fail_link_registration) return unexpected(FileError{FileStep::Read, "/home/anna/.config/mimeapps.list", {}});
        return {};
    }

    std::optional<Url> built_in_page_url(std::string_view page) override
    {
        auto url = parse_url("solvane-app://localhost/" + std::string(page));
        if (!url) return std::nullopt;
        return *std::move(url);
    }
    expected<std::shared_ptr<Tray>, ShellError> create_tray(TraySpec spec) override
    {
        if (fail_tray) return unexpected(ShellError("no tray"));
        tray = std::make_shared<FakeTray>();
        tray->spec = std::move(spec);
        return std::shared_ptr<Tray>(tray);
    }
    expected<void, ShellError> enable_autostart() override
    {
        calls.emplace_back("enable_autostart");
        if (autostart_write_fails) return unexpected(ShellError("read-only"));
        autostart = true;
        return {};
    }
    expected<void, ShellError> disable_autostart() override
    {
        calls.emplace_back("disable_autostart");
        if (autostart_write_fails) return unexpected(ShellError("read-only"));
        autostart = false;
        return {};
    }
    expected<bool, ShellError> autostart_enabled() override
    {
        if (autostart_unreadable) return unexpected(ShellError("unreadable"));
        return autostart;
    }

    void notify(DesktopNotice notice) override
    {
        if (!notification_service) {
            if (notice.unavailable) notice.unavailable();
            return;
        }
        notices.push_back(std::move(notice));
    }
    void confirm(std::string_view label, ConfirmSpec spec, std::function<void(bool)> answer) override
    {
        questions.emplace_back(std::string(label), std::move(spec));
        pending_answer = std::move(answer);
    }
    /// Answers the last question as the user would.
    void answer_question(bool confirmed)
    {
        auto answer = std::move(pending_answer);
        pending_answer = nullptr;
        if (answer) answer(confirmed);
    }

    void watch_network(std::function<void()> changed) override { network_changed = std::move(changed); }
    std::uint64_t start_timer(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        timers[next_timer] = {interval, std::move(tick)};
        return next_timer++;
    }
    void stop_timer(std::uint64_t id) override { timers.erase(id); }

    /// A fresh handle per lookup, as a real shell gives: holding on to one keeps nothing alive.
    static std::shared_ptr<Window> handle(const std::shared_ptr<FakeWindow>& window)
    {
        return std::shared_ptr<Window>(window.get(), [keep = window](Window*) {});
    }

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<WindowSpec> built;
    bool fail_create = false;
    /// The windows it builds get a web view driven through their policy.
    bool drive_web_views = false;
    std::optional<std::filesystem::path> config, logs, downloads;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    int spawned = 0;
    /// Tasks run on threads of their own, as in the real shell.
    bool threaded_tasks = false;
    int link_registrations = 0;
    bool fail_link_registration = false;
    std::optional<int> exit_code;
    std::shared_ptr<FakeTray> tray;
    bool fail_tray = false;
    bool autostart = false;
    bool autostart_unreadable = false;
    std::function<void()> network_changed;
    std::map<std::uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    /// The desktop has a notification service; without one, a notice's `unavailable` runs.
    bool notification_service = true;
    std::vector<DesktopNotice> notices;
    std::vector<std::pair<std::string, ConfirmSpec>> questions;
    std::function<void(bool)> pending_answer;
    /// open_default fails (no browser).
    bool fail_open = false;
    std::uint64_t next_timer = 1;
    bool autostart_write_fails = false;
    std::vector<std::string> calls;

private:
    friend class FakeWindow;
    // A window with its web view; null when building fails.
    std::shared_ptr<FakeWindow> build(const WindowSpec& spec)
    {
        if (fail_create) return nullptr;
        auto window = add_window(spec.label);
        window->visible = spec.visible && !(drive_web_views && spec.discard_without_page);  // else at its first page
        window->title = spec.title;
        window->zoom_level = spec.zoom;
        if (drive_web_views) window->attach(*this, spec);
        return window;
    }

    std::mutex workers_mutex_;
    std::vector<std::thread> workers_;
};

// ---- the web view, as the GTK shell drives it (shell/gtk/navigation.cpp, new_window.cpp) ----

inline void FakeWindow::attach(FakeShell& shell, const WindowSpec& spec)
{
    shell_ = &shell;
    policy_ = spec.policy ? spec.policy : std::make_shared<WindowPolicy>();
    visible_wanted_ = spec.visible;
    tracker_.emplace(navigation_rules_of(policy_, BuiltInOrigin{"solvane-app", "localhost"}),
                     spec.discard_without_page);
}

inline Verdict FakeWindow::settle(Verdict verdict)
{
    const auto policy = policy_;
    verdict = solvane::settle(*tracker_, *policy, std::move(verdict));
    if (verdict.discard_window && !tracker_->has_page()) discarded = true;
    return verdict;
}

// The program loads an address: the web view is given it (a built-in host name mapped to
// its page) and reports its navigation once the loop runs.
inline void FakeWindow::load(const Url& url, std::optional<Url> stands_for, std::optional<LoadFailure> failure)
{
    const Verdict verdict = tracker_->program_load(url, std::move(stands_for), failure);
    if (verdict.address) pending_.push_back(*verdict.address);
}

inline bool FakeWindow::play_pending()
{
    if (pending_.empty() || discarded) return false;
    const Url next = pending_.front();
    pending_.pop_front();
    // WebKit reports the program's own load as a navigation without a gesture.
    play(NavigationStart{.url = next, .initiator = Initiator::Page, .scope = FrameScope::Unknown});
    return true;
}

inline void FakeWindow::navigation(std::string_view address, Initiator by, NavigationKind kind)
{
    const auto url = parse_url(address);
    if (!url) throw std::runtime_error("bad test URL");
    play(NavigationStart{.url = *url, .initiator = by, .scope = FrameScope::Unknown, .kind = kind});
    shell_->run_loop();
}

// One navigation of the window, from its decision before the request to its end. WebKitGTK
// does not say before the request whether the window or a frame navigates.
inline void FakeWindow::play(const NavigationStart& start)
{
    Verdict verdict = settle(tracker_->navigation(start));
    if (verdict.step == Step::LoadInstead) {
        if (verdict.address) pending_.push_back(*verdict.address);  // the tracker made it the program's load
        return;
    }
    if (verdict.step != Step::Go) return;
    requests.push_back(start.url.href());
    // load-changed STARTED: WebKit still names the page shown (or nothing).
    const Url named = tracker_->shown().value_or(*parse_url("about:blank"));
    if (settle(tracker_->load_started(named)).step != Step::Go) {
        fail(start.url, FailureKind::Cancelled);  // stopped at once
        return;
    }
    Url at = start.url;
    for (int hop = 0; hop < 20; ++hop) {
        const auto next = shell_->redirects.find(at.href());
        if (next == shell_->redirects.end()) break;
        const Url target = *parse_url(next->second);
        NavigationStart redirect = start;
        redirect.url = target;
        redirect.redirect = true;
        if (settle(tracker_->navigation(redirect)).step != Step::Go) {
            fail(at, FailureKind::Cancelled);
            return;
        }
        requests.push_back(target.href());
        tracker_->redirected(target);
        at = target;
    }
    end_load(at, shell_->network(at));
}

inline void FakeWindow::end_load(const Url& url, Answer answer)
{
    switch (answer) {
    case Answer::Unreachable:
        fail(url, FailureKind::Unreachable);
        return;
    case Answer::Insecure:
        fail(url, FailureKind::Insecure);
        return;
    case Answer::EmptyGateway:
        // Its response is refused; the load then ends as stopped by policy.
        (void)settle(tracker_->response(url, FrameScope::Window, true));
        fail(url, FailureKind::Cancelled);
        return;
    case Answer::File:
        if (settle(tracker_->response(url, FrameScope::Window)).step != Step::Go) {
            fail(url, FailureKind::Cancelled);
            return;
        }
        // The load ends before WebKit hands over the download.
        fail(url, FailureKind::Download);
        download(url.href(), std::filesystem::path(url.pathname()).filename(), DownloadCause::PageItself);
        return;
    case Answer::Page:
        break;
    }
    if (settle(tracker_->response(url, FrameScope::Window)).step != Step::Go) {
        fail(url, FailureKind::Cancelled);
        return;
    }
    if (settle(tracker_->committed(url)).step != Step::Go) {
        // Shown without anyone's leave: it goes at once, and the page shown before comes back.
        if (const auto& shown = tracker_->shown(); shown && shown->href() != url.href())
            load(*shown, tracker_->stands_for(), tracker_->standing_failure());
        return;
    }
    if (!discarded && visible_wanted_) visible = true;
    (void)settle(tracker_->finished(true));
}

inline void FakeWindow::fail(const Url& url, FailureKind kind)
{
    const Verdict verdict = settle(tracker_->failed(url, kind));
    if (verdict.step != Step::Failure || !verdict.address || !verdict.failure) return;
    const auto policy = policy_;
    if (const auto instead = policy->load_failed(*verdict.address, *verdict.failure)) {
        load(*instead, verdict.address, verdict.failure);  // the program's own page stands for the address
        return;
    }
    // The web view's own error page: no load of the window's.
    tracker_->error_page_follows();
    (void)settle(tracker_->load_started(url));
    (void)settle(tracker_->committed(url));
    (void)settle(tracker_->finished(false));
}

inline void FakeWindow::frame_loads(std::string_view address, Initiator by)
{
    const auto url = parse_url(address);
    if (!url) throw std::runtime_error("bad test URL");
    NavigationStart start{.url = *url, .initiator = by, .scope = FrameScope::Unknown};
    if (settle(tracker_->navigation(start)).step == Step::Go) {
        requests.push_back(url->href());
        (void)settle(tracker_->response(*url, FrameScope::Frame));
    }
    shell_->run_loop();
}

inline bool FakeWindow::user_steps_to(std::string_view address)
{
    const auto url = parse_url(address);
    if (!url || !tracker_->may_step(*url)) return false;
    play(NavigationStart{.url = *url, .initiator = Initiator::User, .scope = FrameScope::Unknown,
                         .kind = NavigationKind::History});
    shell_->run_loop();
    return true;
}

inline void FakeWindow::user_reloads()
{
    if (tracker_->reload_by_program()) {
        if (const auto target = tracker_->reload_target()) load(*target);
    } else if (const auto shown = tracker_->shown()) {
        play(NavigationStart{.url = *shown, .initiator = Initiator::User, .scope = FrameScope::Unknown,
                             .kind = NavigationKind::Reload});
    }
    shell_->run_loop();
}

inline void FakeWindow::page_reloads()
{
    if (const auto shown = tracker_->shown())
        play(NavigationStart{.url = *shown, .initiator = Initiator::Page, .scope = FrameScope::Unknown,
                             .kind = NavigationKind::Reload});
    shell_->run_loop();
}

inline std::shared_ptr<FakeWindow> FakeWindow::page_opens_window(std::string_view address, bool gesture,
                                                                 const WindowFeatures& features)
{
    const auto url = parse_url(address);
    if (!url) throw std::runtime_error("bad test URL");
    // Without the user's gesture, only for an address the window would show itself.
    if (!gesture && tracker_->rules().classify(*url) != Decision::Allow) return nullptr;
    const auto policy = policy_;
    auto answer = policy->new_window(*url, features);
    if (!answer) return nullptr;
    // The shell builds that window around the view the request waits for: the request is its page.
    answer->url = *url;
    answer->built_in_page.reset();
    auto window = shell_->build(*answer);
    if (!window) return nullptr;
    shell_->built.push_back(std::move(*answer));
    (void)window->tracker_->program_load(*url);  // the request, as the program's own load
    window->play(NavigationStart{.url = *url, .initiator = gesture ? Initiator::User : Initiator::Page,
                                 .scope = FrameScope::Unknown});
    const std::string label = window->label();
    shell_->run_loop();
    return shell_->windows.contains(label) ? window : nullptr;
}

inline void FakeWindow::download(std::string_view address, const std::filesystem::path& proposed,
                                 DownloadCause cause, bool saved, const std::optional<std::filesystem::path>& saved_as)
{
    const auto url = parse_url(address);
    if (!url) throw std::runtime_error("bad test URL");
    const auto policy = policy_;  // kept by the download: it may end after its window has closed
    (void)settle(tracker_->download_started());
    auto destination = policy->download_requested(*url, proposed, cause);
    if (destination && (!destination->is_absolute() || !destination->has_filename())) destination.reset();
    const bool succeeded = destination && saved;
    policy->download_finished(*url, succeeded && saved_as ? saved_as : destination, succeeded);
    shell_->run_loop();
}

inline void FakeWindow::display_crashes()
{
    const auto shown = tracker_->reload_target();
    if (!shown) return;
    const auto policy = policy_;
    if (const auto next = policy->display_ended(*shown)) {
        if (next->href() == shown->href())
            load(*next);
        else
            load(*next, shown, std::nullopt);  // the program's page stands for the page shown
    }
    shell_->run_loop();
}

inline void FakeWindow::page_title_changes(std::string_view page_title)
{
    if (const auto named = policy_->title(page_title); named && !named->empty()) title = *named;
}

inline std::optional<NotificationText> FakeWindow::page_notifies(std::string_view title_text, std::string_view body)
{
    const auto page = tracker_->shown();
    if (!page || !policy_->may_notify(*page)) return std::nullopt;
    page_notices.push_back(policy_->notification_text(*page, title_text, body));
    return page_notices.back();
}

inline void FakeWindow::notification_clicked()
{
    const auto policy = policy_;
    policy->notification_clicked();
}

inline void FakeWindow::zoom_key(ZoomStep step)
{
    if (const auto next = policy_->zoom(step, zoom_level); next && *next > 0) zoom_level = *next;
}

inline void FakeWindow::quit_key()
{
    const auto policy = policy_;
    policy->quit();
}

inline std::vector<ContextMenuEntry> FakeWindow::context_menu_for(const std::vector<ContextMenuEntry>& offered)
{
    return policy_->context_menu(offered).value_or(offered);
}

}  // namespace solvane::testing
