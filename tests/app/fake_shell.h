// A window shell for unit tests of the program logic: it records what the
// logic asked of it and answers from fields the test sets.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace solvane::testing {

class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    [[nodiscard]] std::string label() const override { return label_; }
    expected<void, ShellError> navigate(const Url& url) override
    {
        record("navigate " + url.href());
        if (fail_navigate) return unexpected(ShellError("navigation refused"));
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

    std::function<bool()> close_handler;
    /// The note shown over the page, if any.
    std::optional<NoteSpec> note;
    bool fail_navigate = false;
    bool fail_window_operations = false;
    bool visible = false;

private:
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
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
        if (fail_create) return unexpected(ShellError("no web view"));
        auto window = add_window(spec.label);
        window->visible = spec.visible;
        built.push_back(std::move(spec));
        return handle(window);
    }
    /// A page in the window with this label asks for a new window, as a shell reports it: the
    /// opener's hook answers, and the window it answers with is built for the page's request.
    /// Null when the hook refused or the window could not be built.
    std::shared_ptr<FakeWindow> page_asks_for_window(std::string_view opener, const Url& url,
                                                    const WindowFeatures& features = {})
    {
        std::shared_ptr<WindowPolicy> policy;
        for (const auto& spec : built)
            if (spec.label == opener) policy = spec.policy;
        if (!policy) return nullptr;
        auto answer = policy->new_window(url, features);
        if (!answer) return nullptr;
        answer->url = url;  // the request is what the window shows
        answer->built_in_page.reset();
        const std::string label = answer->label;
        if (!create_window(std::move(*answer))) return nullptr;
        return windows.at(label);
    }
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
    std::mutex workers_mutex_;
    std::vector<std::thread> workers_;
};

}  // namespace solvane::testing
