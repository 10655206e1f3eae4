// The Shell and Window interfaces on Win32 and the Edge web view, and the message loop that
// runs them. The web view reports everything on the thread that created it, which is the
// loop thread, so its events map one to one onto the window policy. Every handler fails
// closed: a navigation it cannot judge is cancelled, a window is refused, a download cancelled.
#include "shell/windows/windows_shell.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <objbase.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/placement.h"
#include "shell/files.h"
#include "shell/windows/autostart.h"
#include "shell/windows/com_callback.h"
#include "shell/windows/folders.h"
#include "shell/windows/handles.h"
#include "shell/windows/link_scheme.h"
#include "shell/windows/placement.h"
#include "shell/windows/reveal.h"
#include "shell/windows/ui_loop.h"
#include "shell/windows/web_window.h"

namespace solvane::windows {

std::string built_in_address(const BuiltInOrigin& origin, std::string_view path)
{
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return origin.scheme + "://" + origin.host + "/" + std::string(path);
}

bool is_built_in_page(const BuiltInOrigin& origin, std::string_view uri)
{
    const auto url = parse_url(uri);
    return url && url->scheme() == origin.scheme && url->host() == origin.host;
}

namespace {

// The program's handle to a window: it names the window by id and reaches it on the loop
// thread, so a handle may outlive its window and be used from any thread.
class WindowHandle final : public Window {
public:
    WindowHandle(std::shared_ptr<ShellState> shell, std::uint64_t id, std::string label)
        : shell_(std::move(shell)), id_(id), label_(std::move(label))
    {
    }

    [[nodiscard]] std::string label() const override { return label_; }
    expected<void, ShellError> navigate(const Url& url) override
    {
        return with_window([&](WebWindow& window) { window.load(url.href()); });
    }
    expected<void, ShellError> run_script(std::string_view script) override
    {
        return with_window([&](WebWindow& window) { window.run_script(std::string(script)); });
    }
    expected<void, ShellError> show() override
    {
        return with_window([](WebWindow& window) { window.show(); });
    }
    expected<void, ShellError> hide() override
    {
        return with_window([](WebWindow& window) { window.hide(); });
    }
    expected<void, ShellError> set_focus() override
    {
        return with_window([](WebWindow& window) { window.set_focus(); });
    }
    expected<void, ShellError> unminimize() override
    {
        return with_window([](WebWindow& window) { window.unminimize(); });
    }
    [[nodiscard]] expected<bool, ShellError> is_visible() override
    {
        return with_window([](WebWindow& window) { return window.is_visible(); });
    }
    [[nodiscard]] expected<PhysicalPosition, ShellError> outer_position() override
    {
        return with_window([](WebWindow& window) { return window.outer_position(); });
    }
    [[nodiscard]] expected<PhysicalSize, ShellError> inner_size() override
    {
        return with_window([](WebWindow& window) { return window.inner_size(); });
    }
    void on_close_requested(std::function<bool()> handler) override
    {
        (void)with_window([&](WebWindow& window) { window.set_close_handler(std::move(handler)); });
    }
    expected<void, ShellError> minimize() override
    {
        return with_window([](WebWindow& window) { window.minimize(); });
    }
    expected<void, ShellError> show_note(NoteSpec note) override
    {
        return with_window([&](WebWindow& window) { window.show_note(std::move(note)); });
    }
    expected<void, ShellError> close_note() override
    {
        return with_window([](WebWindow& window) { window.close_note(); });
    }

private:
    template <class F>
    auto with_window(F&& operation) -> expected<std::invoke_result_t<F, WebWindow&>, ShellError>
    {
        using Value = std::invoke_result_t<F, WebWindow&>;
        using Result = expected<Value, ShellError>;
        return shell_->loop.call([&]() -> Result {
            WebWindow* window = shell_->find(id_);
            if (!window) return unexpected(ShellError("the window " + label_ + " is closed"));
            if constexpr (std::is_void_v<Value>) {
                operation(*window);
                return {};
            } else {
                return operation(*window);
            }
        });
    }

    std::shared_ptr<ShellState> shell_;
    std::uint64_t id_;
    std::string label_;
};

// The tray icon as the program holds it: only its check marks change.
class TrayHandle final : public Tray {
public:
    explicit TrayHandle(std::shared_ptr<ShellState> shell) : shell_(std::move(shell)) {}
    expected<void, ShellError> set_checked(std::string_view id, bool checked) override
    {
        return shell_->loop.call([&]() -> expected<void, ShellError> {
            auto& menu = shell_->tray.spec.menu;
            for (auto& entry : menu) {
                if (entry.kind == TrayEntryKind::Check && entry.id == id) {
                    entry.checked = checked;
                    return {};
                }
            }
            return unexpected(ShellError("the tray menu has no check item " + std::string(id)));
        });
    }
    [[nodiscard]] bool is_shown() override
    {
        const auto shown = shell_->loop.call([&]() -> expected<bool, ShellError> { return shell_->tray_icon_present(); });
        return shown && *shown;
    }

private:
    std::shared_ptr<ShellState> shell_;
};

std::filesystem::path program_path()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) return {};
        if (length < self.size()) {
            self.resize(length);
            return self;
        }
        self.resize(self.size() * 2);
    }
}

class WindowsShell final : public Shell {
public:
    explicit WindowsShell(ShellState& shell) : shell_(shell) {}

    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override
    {
        auto found = shell_.loop.call([&]() -> expected<std::shared_ptr<Window>, ShellError> {
            const WebWindow* window = shell_.find(label);
            return window ? shell_.handle(*window) : nullptr;
        });
        return found ? *found : nullptr;
    }
    expected<std::shared_ptr<Window>, ShellError> create_window(WindowSpec spec) override
    {
        return shell_.loop.call([&] { return shell_.create_window(std::move(spec)); });
    }
    [[nodiscard]] std::optional<std::filesystem::path> config_dir() override
    {
        return config_folder(shell_.config.identifier);
    }
    [[nodiscard]] std::optional<std::filesystem::path> log_dir() override { return log_folder(shell_.config.identifier); }
    [[nodiscard]] std::optional<std::filesystem::path> download_dir() override { return download_folder(); }
    [[nodiscard]] std::optional<Url> built_in_page_url(std::string_view page) override
    {
        auto url = parse_url(built_in_address(shell_.config.built_in_origin, page));
        if (!url) return std::nullopt;
        return *std::move(url);
    }
    bool open_default(std::string_view uri) override
    {
        const std::wstring wide = widen(uri);
        if (wide.empty() || wide.find(L'\0') != std::wstring::npos) return false;
        // From the loop thread, whose apartment ShellExecute's handlers expect.
        auto opened = shell_.loop.call([&]() -> expected<bool, ShellError> {
            const auto result = reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            return result > 32;
        });
        return opened && *opened;
    }
    bool reveal_file(const std::filesystem::path& file) override
    {
        if (!file.is_absolute()) return false;
        return shell_.loop.post([file] { (void)windows::reveal_file(file); });
    }
    void spawn(std::function<void()> task) override
    {
        try {
            std::thread([task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                }
            }).detach();
        } catch (const std::system_error&) {
            std::fprintf(stderr, "%s\n", shell_.config.texts.no_worker_thread.c_str());
        }
    }
    void exit(int code) override
    {
        shell_.exit_code = code;
        shell_.exit_requested = true;
        (void)shell_.loop.post([] { PostQuitMessage(0); });
    }
    expected<void, FileError> register_link_schemes() override
    {
        const auto program = program_path();
        if (program.empty()) return unexpected(FileError{FileStep::FindProgram, {}, "GetModuleFileNameW failed"});
        auto registered =
            windows::register_link_schemes(program, shell_.config.display_name, shell_.config.link_schemes);
        if (!registered) return unexpected(FileError{FileStep::Rename, program, registered.error()});
        return {};
    }
    expected<std::shared_ptr<Tray>, ShellError> create_tray(TraySpec spec) override
    {
        return shell_.loop.call([&]() -> expected<std::shared_ptr<Tray>, ShellError> {
            if (shell_.tray.built) return unexpected(ShellError("the program has its tray icon already"));
            shell_.tray.spec = std::move(spec);
            shell_.tray.built = true;
            // Explorer may not run yet (a start with the computer races the taskbar): the
            // icon is then added when the taskbar announces itself.
            (void)shell_.add_tray_icon();
            return std::shared_ptr<Tray>(std::make_shared<TrayHandle>(shell_.shared_from_this()));
        });
    }
    expected<void, ShellError> enable_autostart() override { return windows::enable_autostart(entry(), {}); }
    expected<void, ShellError> disable_autostart() override { return windows::disable_autostart(entry(), {}); }
    [[nodiscard]] expected<bool, ShellError> autostart_enabled() override
    {
        return windows::autostart_enabled(entry(), {});
    }
    void watch_network(std::function<void()> changed) override { (void)changed; }
    std::uint64_t start_timer(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        return shell_.start_timer(interval, std::move(tick));
    }
    void stop_timer(std::uint64_t id) override { shell_.stop_timer(id); }
    void notify(DesktopNotice notice) override
    {
        (void)shell_.loop.post([&shell = shell_, notice = std::move(notice)]() mutable { shell.notify(std::move(notice)); });
    }
    void confirm(std::string_view label, ConfirmSpec spec, std::function<void(bool)> answer) override
    {
        // Asked from the loop's next turn, never inside the handler that asks (a tray command).
        (void)shell_.loop.post([&shell = shell_, label = std::string(label), spec = std::move(spec),
                                answer = std::move(answer)]() mutable {
            shell.confirm(label, std::move(spec), std::move(answer));
        });
    }

private:
    [[nodiscard]] platform::AutostartEntry entry() const
    {
        return platform::AutostartEntry{.name = shell_.config.display_name,
                                        .program = program_path(),
                                        .arguments = shell_.config.autostart_arguments,
                                        .identifier = shell_.config.identifier,
                                        .comment = shell_.config.description,
                                        .icon_name = shell_.config.icon_name,
                                        .config_home = {}};
    }

    ShellState& shell_;
};

int start_failed(const ShellConfig& config, std::string_view reason)
{
    if (config.start_failed) return config.start_failed(reason);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

// The shell whose loop runs on this thread: the input hooks report to it.
thread_local ShellState* hooked_shell = nullptr;

// A press in one of the program's windows (the web view's own window is a child of it, in the
// runtime's process, so the window procedure never sees these): what lets a page start a download.
void press_in(HWND target)
{
    if (!hooked_shell || !target) return;
    const HWND root = GetAncestor(target, GA_ROOT);
    for (const auto& window : hooked_shell->windows)
        if (window->hwnd() == root) window->gesture();
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION && (wparam == WM_LBUTTONDOWN || wparam == WM_RBUTTONDOWN || wparam == WM_MBUTTONDOWN ||
                              wparam == WM_XBUTTONDOWN)) {
        try {
            press_in(WindowFromPoint(reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam)->pt));
        } catch (...) {
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK key_hook_proc(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION && (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN)) {
        try {
            press_in(GetForegroundWindow());
        } catch (...) {
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK shell_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* shell = reinterpret_cast<ShellState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (!shell) return DefWindowProcW(window, message, wparam, lparam);
    try {
        if (auto handled = shell->on_shell_message(message, wparam, lparam)) return *handled;
    } catch (...) {
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The environment: the runtime in German, the built-in scheme registered as a secure scheme
// with a host part, the profile in the user's local application data.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(const ShellConfig& config)
{
    auto options = Microsoft::WRL::Make<CoreWebView2EnvironmentOptions>();
    if (!options) return nullptr;
    // The runtime's language is also the first language pages are asked for.
    if (!config.page_languages.empty()) options->put_Language(widen(config.page_languages.front()).c_str());
    ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
    if (SUCCEEDED(options.As(&schemes))) {
        const std::wstring scheme = widen(config.built_in_origin.scheme);
        auto registration = Microsoft::WRL::Make<CoreWebView2CustomSchemeRegistration>(scheme.c_str());
        if (registration) {
            registration->put_TreatAsSecure(TRUE);
            registration->put_HasAuthorityComponent(TRUE);
            ICoreWebView2CustomSchemeRegistration* list[] = {registration.Get()};
            schemes->SetCustomSchemeRegistrations(1, list);
        }
    }
    ComPtr<ICoreWebView2EnvironmentOptions> plain;
    options.As(&plain);
    return plain;
}

}  // namespace

ShellState::ShellState(ShellConfig config_in, ShellProgram program_in, WindowsRun run_in)
    : config(std::move(config_in)),
      program(std::move(program_in)),
      run(std::move(run_in)),
      facade(std::make_unique<WindowsShell>(*this))
{
}

ShellState::~ShellState() = default;

WebWindow* ShellState::find(std::uint64_t id) const
{
    for (const auto& window : windows)
        if (window->id() == id) return window.get();
    return nullptr;
}

WebWindow* ShellState::find(std::string_view label) const
{
    for (const auto& window : windows)
        if (window->label() == label) return window.get();
    return nullptr;
}

std::shared_ptr<Window> ShellState::handle(const WebWindow& window)
{
    return std::make_shared<WindowHandle>(shared_from_this(), window.id(), window.label());
}

expected<std::shared_ptr<Window>, ShellError> ShellState::create_window(WindowSpec spec)
{
    if (spec.label.empty()) return unexpected(ShellError("a window needs a label"));
    if (find(spec.label)) return unexpected(ShellError("a window labelled " + spec.label + " exists"));
    if (!environment) return unexpected(ShellError("the web view runtime is not ready"));
    std::string first_page;
    if (spec.built_in_page) {
        first_page = built_in_address(config.built_in_origin, *spec.built_in_page);
    } else if (spec.url) {
        first_page = spec.url->href();
    } else {
        return unexpected(ShellError("a window needs a page to show"));
    }
    auto window = std::make_unique<WebWindow>(*this, next_id_++, std::move(spec));
    auto built = window->build(nullptr, first_page);
    if (!built) return unexpected(built.error());
    WebWindow& record = *window;
    windows.push_back(std::move(window));
    return handle(record);
}

bool ShellState::adopt_request(WindowSpec spec, NewWindowRequest& request)
{
    if (spec.label.empty() || find(spec.label) || !environment || request.adopted) return false;
    // The window shows what the page asked for, nothing else: the runtime loads it into the new view.
    spec.url = parse_url(request.url);
    spec.built_in_page.reset();
    if (!spec.url) return false;
    request.adopted = true;
    auto window = std::make_unique<WebWindow>(*this, next_id_++, std::move(spec));
    // From here the window answers the request: with its view, or with a refusal when it goes
    // (at once, when it could not be built).
    if (window->build(&request, std::string())) windows.push_back(std::move(window));
    return true;
}

void ShellState::close_window(std::uint64_t id)
{
    auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& window) { return window->id() == id; });
    if (found == windows.end()) return;
    std::unique_ptr<WebWindow> closing = std::move(*found);
    windows.erase(found);
    if (placement) placement->detach(*closing);
}

void ShellState::close_later(std::uint64_t id)
{
    (void)loop.post([weak = weak_from_this(), id] {
        if (auto shell = weak.lock()) shell->close_window(id);
    });
}

bool ShellState::add_tray_icon()
{
    if (!tray.built || !shell_window) return false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = shell_window;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = TRAY_MESSAGE;
    data.hIcon = small_icon;
    const std::wstring tip = widen(tray.spec.tooltip).substr(0, std::size(data.szTip) - 1);
    std::copy(tip.begin(), tip.end(), data.szTip);
    tray.shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return tray.shown;
}

void ShellState::remove_tray_icon()
{
    if (!tray.shown) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = shell_window;
    data.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray.shown = false;
}

bool ShellState::tray_icon_present()
{
    if (!tray.shown) return false;
    // A modification that changes nothing fails when the taskbar no longer holds the icon
    // (Explorer ended and has not announced itself again).
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = shell_window;
    data.uID = 1;
    tray.shown = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    return tray.shown;
}

void ShellState::notify(DesktopNotice notice)
{
    // A balloon carries no buttons: a notice with actions goes where they can be pressed (the
    // note over the window) when the program offers that.
    const bool fits_balloon = notice.actions.empty() || !notice.unavailable;
    if (fits_balloon && tray_icon_present()) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = shell_window;
        data.uID = 1;
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        data.hBalloonIcon = large_icon;
        // The balloon needs a body; a notice of one line is headed with the program's name.
        const bool one_line = notice.body.empty();
        const std::wstring title = widen(one_line ? config.display_name : notice.summary);
        const std::wstring text = widen(one_line ? notice.summary : notice.body);
        const auto copy_into = [](const std::wstring& from, auto& into) {
            std::size_t count = std::min(from.size(), std::size(into) - 1);
            if (count > 0 && count < from.size() && IS_HIGH_SURROGATE(from[count - 1])) --count;
            std::copy_n(from.begin(), count, into);
            into[count] = L'\0';
        };
        copy_into(title, data.szInfoTitle);
        copy_into(text, data.szInfo);
        if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
            balloon_action = std::move(notice.on_action);
            return;
        }
    }
    if (notice.unavailable) notice.unavailable();
}

namespace {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls has the task dialog (the program's manifest asks for it);
// where it is missing, a message box asks the same with the system's button names.
TaskDialogFunction task_dialog()
{
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    if (!controls) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return controls ? reinterpret_cast<TaskDialogFunction>(
                          reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
}

HRESULT CALLBACK question_events(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data)
{
    auto* shell = reinterpret_cast<ShellState*>(data);
    if (notification == TDN_CREATED) shell->question = dialog;
    if (notification == TDN_DESTROYED) shell->question = nullptr;
    return S_OK;
}

constexpr int CONFIRM_BUTTON = 1000;

}  // namespace

void ShellState::confirm(const std::string& label, ConfirmSpec spec, std::function<void(bool)> answer)
{
    if (asking) {
        // One question at a time: the open one comes to the front, the repeated ask changes nothing.
        if (question) SetForegroundWindow(question);
        if (answer) answer(false);
        return;
    }
    asking = true;
    const WebWindow* window = find(label);
    HWND owner = window && IsWindowVisible(window->hwnd()) ? window->hwnd() : nullptr;
    const std::wstring title = widen(spec.title), text = widen(spec.text), cancel = widen(spec.cancel),
                       confirm_text = widen(spec.confirm);
    // The dialog runs its own message loop, which also runs the shell's queued work, timers,
    // the tray and second starts; the program's answer comes when it is closed. The harmless
    // answer is the default: Enter, Escape and closing the dialog choose it.
    int chosen = IDCANCEL;
    if (const auto dialog = task_dialog()) {
        const TASKDIALOG_BUTTON buttons[] = {{CONFIRM_BUTTON, confirm_text.c_str()}, {IDCANCEL, cancel.c_str()}};
        TASKDIALOGCONFIG ask{};
        ask.cbSize = sizeof ask;
        ask.hwndParent = owner;
        ask.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
        ask.pszWindowTitle = title.c_str();
        ask.pszMainInstruction = title.c_str();
        ask.pszContent = text.c_str();
        ask.cButtons = static_cast<UINT>(std::size(buttons));
        ask.pButtons = buttons;
        ask.nDefaultButton = IDCANCEL;
        ask.pfCallback = question_events;
        ask.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
        if (FAILED(dialog(&ask, &chosen, nullptr, nullptr))) chosen = IDCANCEL;
        question = nullptr;
    } else {
        const std::wstring whole = title + L"\n\n" + text;
        chosen = MessageBoxW(owner, whole.c_str(), title.c_str(), MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION);
        if (chosen == IDOK) chosen = CONFIRM_BUTTON;
    }
    asking = false;
    if (answer) answer(chosen == CONFIRM_BUTTON);
}

void ShellState::show_tray_menu()
{
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < tray.spec.menu.size(); ++i) {
        const auto& entry = tray.spec.menu[i];
        if (entry.kind == TrayEntryKind::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (entry.kind == TrayEntryKind::Check && entry.checked) flags |= MF_CHECKED;
        // A Win32 menu has no tooltips: a disabled entry's hint is not shown.
        if (!entry.enabled) flags |= MF_GRAYED;
        AppendMenuW(menu, flags, tray_command(i), widen(entry.text).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    SetForegroundWindow(shell_window);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, shell_window, nullptr);
    PostMessageW(shell_window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

std::optional<LRESULT> ShellState::on_shell_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == RUN_QUEUED) {
        loop.run_queued();
        return 0;
    }
    if (message == taskbar_created && taskbar_created != 0) {
        if (tray.built) (void)add_tray_icon();
        return 0;
    }
    switch (message) {
    case TRAY_MESSAGE:
        switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
            if (tray.spec.on_click) tray.spec.on_click(TrayClick::Left);
            return 0;
        case WM_MBUTTONUP:
            if (tray.spec.on_click) tray.spec.on_click(TrayClick::Middle);
            return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            show_tray_menu();
            return 0;
        case NIN_BALLOONUSERCLICK:
            if (auto action = std::exchange(balloon_action, nullptr)) action("default");
            return 0;
        case NIN_BALLOONTIMEOUT:
            balloon_action = nullptr;
            return 0;
        default:
            return 0;
        }
    case WM_COMMAND: {
        const UINT command = LOWORD(wparam);
        if (command < tray_command(0) || command >= tray_command(tray.spec.menu.size())) return std::nullopt;
        const auto& entry = tray.spec.menu[command - tray_command(0)];
        // A disabled entry does nothing, however its command arrives.
        if (entry.kind != TrayEntryKind::Separator && entry.enabled && tray.spec.on_menu) {
            const std::string id = entry.id;  // the handler may change the menu
            tray.spec.on_menu(id);
        }
        return 0;
    }
    case WM_TIMER: {
        const auto found = timers.find(static_cast<std::uint64_t>(wparam));
        if (found == timers.end()) return 0;
        auto tick = found->second;  // the tick may stop its own timer
        tick();
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends: an orderly end as from the tray, also for the placement memory.
        if (wparam) finish();
        return 0;
    default:
        return std::nullopt;
    }
}

std::uint64_t ShellState::start_timer(std::chrono::milliseconds interval, std::function<void()> tick)
{
    const std::uint64_t id = next_timer_.fetch_add(1);
    const auto ms = static_cast<UINT>(std::clamp<long long>(interval.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    (void)loop.post([this, id, ms, tick = std::move(tick)]() mutable {
        timers[id] = std::move(tick);
        SetTimer(shell_window, static_cast<UINT_PTR>(id), ms, nullptr);
    });
    return id;
}

void ShellState::stop_timer(std::uint64_t id)
{
    (void)loop.post([this, id] {
        KillTimer(shell_window, static_cast<UINT_PTR>(id));
        timers.erase(id);
    });
}

void ShellState::finish()
{
    if (!placement_saved_ && placement) {
        try {
            placement->save(windows);
        } catch (...) {
        }
    }
    placement_saved_ = true;
    if (!exit_heard_ && !startup_failed && started && program.run_event) {
        exit_heard_ = true;
        try {
            program.run_event(RunEvent::Exit);
        } catch (...) {
        }
    }
}

void ShellState::start_program()
{
    expected<void, std::string> result;
    try {
        if (program.startup) result = program.startup(*facade);
    } catch (const std::exception& error) {
        result = unexpected(std::string(error.what()));
    } catch (...) {
        result = unexpected(config.texts.unknown_error);
    }
    if (!result) {
        startup_failed = true;
        exit_code = start_failed(config, result.error());
        PostQuitMessage(0);
        return;
    }
    started = true;
    if (run.instance && run.second_start) start_instance_thread();
    if (program.run_event) program.run_event(RunEvent::Ready);
    if (exit_requested) PostQuitMessage(0);
}

void ShellState::start_instance_thread()
{
    // Second starts block in the pipe's accept on a thread of their own; each is handed to the
    // loop thread and acknowledged once the program has taken it there.
    instance_thread = std::thread([weak = weak_from_this(), server = run.instance, stop = instance_stop] {
        while (!stop->load()) {
            auto received = server->accept_one(std::chrono::milliseconds(250));
            if (!received) continue;
            auto shell = weak.lock();
            if (!shell) return;
            auto connection = std::make_shared<Connection>(std::move(received->first));
            SecondStart start = std::move(received->second);
            auto done = std::make_shared<std::promise<void>>();
            auto handed = done->get_future();
            const bool posted = shell->loop.post([shell, start, done] {
                try {
                    shell->run.second_start(*shell->facade, start);
                } catch (...) {
                }
                done->set_value();
            });
            shell.reset();
            if (posted) {
                try {
                    handed.get();
                } catch (...) {
                }
            }
            InstanceServer::acknowledge(std::move(*connection));
        }
    });
}

void ShellState::environment_ready(HRESULT result, ICoreWebView2Environment* created)
{
    if (FAILED(result) || !created) {
        startup_failed = true;
        // No runtime installed, or one the loader cannot start: the same sentence either way.
        exit_code = start_failed(config, run.no_runtime.empty() ? config.texts.unknown_error : run.no_runtime);
        PostQuitMessage(0);
        return;
    }
    environment = created;
    start_program();
}

}  // namespace solvane::windows

namespace solvane::windows {

int run_windows_shell(const ShellConfig& config, ShellProgram program, WindowsRun run)
{
    try {
        // A program manifest may have set it already; a test program has none.
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Kept for the whole process: worker threads that outlive the loop may still hold
        // the Shell; they then find a closed gate instead of freed memory.
        static auto* runs = new std::vector<std::shared_ptr<ShellState>>;
        auto shell = std::make_shared<ShellState>(config, std::move(program), std::move(run));
        runs->push_back(shell);

        HINSTANCE instance = GetModuleHandleW(nullptr);
        shell->large_icon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
        if (!shell->large_icon) shell->large_icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        shell->small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                          LR_DEFAULTCOLOR));
        if (!shell->small_icon) shell->small_icon = shell->large_icon;

        WNDCLASSEXW shell_class{};
        shell_class.cbSize = sizeof shell_class;
        shell_class.lpfnWndProc = shell_window_proc;
        shell_class.hInstance = instance;
        shell_class.lpszClassName = SHELL_CLASS;
        RegisterClassExW(&shell_class);
        register_window_class(instance, shell->large_icon, shell->small_icon);

        shell->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        // Top-level but never shown: it hears the taskbar's broadcast and owns the tray menu.
        shell->shell_window = CreateWindowExW(WS_EX_TOOLWINDOW, SHELL_CLASS, widen(config.display_name).c_str(),
                                              WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, shell.get());
        if (!shell->shell_window) return start_failed(config, "CreateWindowExW: " + std::to_string(GetLastError()));
        shell->loop.bind(shell->shell_window);
        if (shell->config.placement) shell->placement = std::make_unique<Placement>(*shell->config.placement);

        // The profile beside the log, in the user's local application data: the runtime's
        // default, next to the program, is not writable once the program is installed.
        std::wstring user_data;
        if (const auto logs = log_folder(shell->config.identifier))
            user_data = (logs->parent_path() / USER_DATA_FOLDER).wstring();
        auto options = environment_options(shell->config);
        auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [weak = std::weak_ptr<ShellState>(shell)](HRESULT result, ICoreWebView2Environment* environment) {
                if (auto state = weak.lock()) state->environment_ready(result, environment);
                return S_OK;
            });
        const HRESULT started = shell->run.create_environment
                                    ? shell->run.create_environment(nullptr, user_data.empty() ? nullptr : user_data.c_str(),
                                                                    options.Get(), created.Get())
                                    : E_POINTER;
        if (FAILED(started)) {
            shell->loop.end();
            DestroyWindow(shell->shell_window);
            if (SUCCEEDED(com)) CoUninitialize();
            return start_failed(config, shell->run.no_runtime.empty() ? config.texts.unknown_error : shell->run.no_runtime);
        }

        hooked_shell = shell.get();
        shell->mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, instance, 0);
        shell->key_hook = SetWindowsHookExW(WH_KEYBOARD_LL, key_hook_proc, instance, 0);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (shell->mouse_hook) UnhookWindowsHookEx(std::exchange(shell->mouse_hook, nullptr));
        if (shell->key_hook) UnhookWindowsHookEx(std::exchange(shell->key_hook, nullptr));
        hooked_shell = nullptr;
        shell->instance_stop->store(true);
        shell->finish();
        shell->loop.end();  // callers waiting on other threads are released now
        if (shell->instance_thread.joinable()) shell->instance_thread.join();
        shell->remove_tray_icon();
        shell->windows.clear();
        shell->environment = nullptr;
        DestroyWindow(shell->shell_window);
        shell->shell_window = nullptr;
        if (SUCCEEDED(com)) CoUninitialize();
        return shell->exit_code;
    } catch (const std::exception& error) {
        return start_failed(config, error.what());
    } catch (...) {
        return start_failed(config, config.texts.unknown_error);
    }
}

}  // namespace solvane::windows
