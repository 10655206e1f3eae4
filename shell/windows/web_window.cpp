// A program window on Win32: a top-level window with one web view controller, its policy
// wired to the web view's events. Its navigations are in navigation.cpp.
#include "shell/windows/web_window.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/files.h"
#include "shell/files.h"
#include "shell/random.h"
#include "shell/windows/com_callback.h"
#include "shell/windows/handles.h"
#include "shell/windows/placement.h"

namespace solvane::windows {
namespace {

std::string narrow_co(const CoString& text) { return narrow(text.wide()); }

int physical(int logical, UINT dpi) { return MulDiv(std::max(logical, 1), static_cast<int>(dpi), 96); }

RECT primary_work_area()
{
    RECT area{0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window) {
        try {
            if (auto handled = window->on_message(message, wparam, lparam)) return *handled;
        } catch (...) {
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The note's strip: its buttons report to the window it lies in; its text takes the strip's colours.
LRESULT CALLBACK note_proc(HWND note, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(note, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(note, message, wparam, lparam);
    }
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(note, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (window && HIWORD(wparam) == BN_CLICKED) {
            try {
                window->on_note_command(LOWORD(wparam));
            } catch (...) {
            }
        }
        return 0;
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        SetBkColor(dc, GetSysColor(COLOR_INFOBK));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
    }
    case WM_PAINT: {
        // A line along the bottom edge parts the note from the page.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(note, &paint);
        RECT area{};
        GetClientRect(note, &area);
        area.top = area.bottom - 1;
        FillRect(dc, &area, GetSysColorBrush(COLOR_3DSHADOW));
        EndPaint(note, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(note, message, wparam, lparam);
    }
}

// The command bridge's page side, added to every document of a bridge window and idle outside
// the built-in origin's top document. It takes the page's calls as DOM events with JSON text,
// numbers them, posts them to the program and turns the numbered answers back into events.
// postMessage is taken before any page script runs, so a page cannot put itself in between.
std::string bridge_script(const ShellConfig& config)
{
    const auto js = [](std::string_view text) { return nlohmann::json(std::string(text)).dump(); };
    const ShellTexts& texts = config.texts;
    return "(() => {\n"
           "  if (window !== window.top || location.protocol !== " + js(config.built_in_origin.scheme + ":") +
           " || location.host !== " + js(config.built_in_origin.host) + ") return;\n"
           R"js(  const view = window.chrome && window.chrome.webview;
  if (!view) return;
  const post = view.postMessage.bind(view);
  const waiting = new Map();
  let next = 0;
  const answer = (id, ok, value) => {
    let detail;
    try { detail = JSON.stringify({id, ok, value}); }
    catch (_) { detail = JSON.stringify({id, ok: false, value: )js" + js(texts.answer_unrepresentable) + R"js(}); }
    document.dispatchEvent(new CustomEvent()js" + js(config.bridge.reply_event) + R"js(, {detail}));
  };
  view.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object" || !waiting.has(data.call)) return;
    const id = waiting.get(data.call);
    waiting.delete(data.call);
    answer(id, data.ok === true, data.value);
  });
  document.addEventListener()js" + js(config.bridge.invoke_event) + R"js(, (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (call === null || typeof call !== "object") return;
    const id = call.id;
    let args;
    try { args = JSON.stringify(call.args === undefined ? null : call.args); }
    catch (_) { answer(id, false, )js" + js(texts.arguments_invalid) + R"js(); return; }
    if (typeof call.name !== "string") { answer(id, false, )js" + js(texts.command_invalid) + R"js(); return; }
    const number = ++next;
    waiting.set(number, id);
    post(JSON.stringify({call: number, name: call.name, args}));
  });
})();)js";
}

// The runtime's context menu entries by their names, as the program knows them.
ContextAction context_action(std::string_view name, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind)
{
    if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) return ContextAction::Separator;
    static constexpr std::pair<std::string_view, ContextAction> names[] = {
        {"back", ContextAction::Back},
        {"forward", ContextAction::Forward},
        {"reload", ContextAction::Reload},
        {"copy", ContextAction::Copy},
        {"cut", ContextAction::Cut},
        {"paste", ContextAction::Paste},
        {"pasteAsPlainText", ContextAction::PasteAsPlainText},
        {"selectAll", ContextAction::SelectAll},
        {"emoji", ContextAction::InsertEmoji},
        {"openLinkInNewWindow", ContextAction::OpenLinkInNewWindow},
        {"saveLinkAs", ContextAction::DownloadLink},
        {"copyLinkLocation", ContextAction::CopyLinkAddress},
        {"openImageInNewWindow", ContextAction::OpenImageInNewWindow},
        {"saveImageAs", ContextAction::DownloadImage},
        {"copyImage", ContextAction::CopyImage},
        {"copyImageLocation", ContextAction::CopyImageAddress},
        {"saveMediaAs", ContextAction::DownloadMedia},
        {"loop", ContextAction::LoopMedia},
        {"showAllControls", ContextAction::MediaControls},
        {"spellcheck", ContextAction::SpellingGuess},
        {"inspectElement", ContextAction::InspectElement},
    };
    for (const auto& [known, action] : names)
        if (known == name) return action;
    return ContextAction::Other;
}

// How long after the user's press in the window a page may start a download.
constexpr ULONGLONG DOWNLOAD_GESTURE_MS = 10'000;

// A fresh folder beside `beside` that no other download uses.
std::optional<std::filesystem::path> private_download_folder(const std::filesystem::path& beside)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[8];
        if (!platform::random_bytes(bytes)) return std::nullopt;
        std::wstring name = L".solvane-download-";
        for (const unsigned char byte : bytes) {
            static constexpr wchar_t hex[] = L"0123456789abcdef";
            name += hex[byte >> 4];
            name += hex[byte & 0xF];
        }
        const auto folder = beside / name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

// Moves the finished file to `wanted`, or to the first free "stem (n).ext" beside it, never
// replacing an entry: the free name is the one the move itself finds free.
std::optional<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                       const std::filesystem::path& wanted)
{
    const std::string name = utf8_of(wanted.filename());
    const auto limit = download_name_limit(platform::file_name_limit());
    for (std::uint64_t n = 1; n < 10'000; ++n) {
        const auto candidate = wanted.parent_path() / path_of_utf8(n == 1 ? name : numbered_name(name, n, limit));
        if (MoveFileExW(from.c_str(), candidate.c_str(), MOVEFILE_COPY_ALLOWED)) return candidate;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

// A handler bound to a window that may be gone when the runtime calls it late.
template <class Handler, class Method>
ComPtr<Handler> bound(WebWindow* window, const std::shared_ptr<bool>& alive, Method method)
{
    return callback<Handler>([window, alive = std::weak_ptr<bool>(alive), method](auto*, auto* args) -> HRESULT {
        const auto living = alive.lock();
        if (!living || !*living) return S_OK;
        return (window->*method)(args);
    });
}

// Shared by every copy of the program's reply: the first answer wins, and a reply dropped
// unanswered answers with an error when the last copy goes.
class PendingReply {
public:
    PendingReply(std::weak_ptr<ShellState> shell, std::uint64_t window, std::string call, std::string unanswered)
        : shell_(std::move(shell)), window_(window), call_(std::move(call)), unanswered_(std::move(unanswered))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        try {
            answer(false, unanswered_);
        } catch (...) {
        }
    }
    void answer(bool ok, std::string text)
    {
        if (answered_.exchange(true)) return;
        auto shell = shell_.lock();
        if (!shell) return;
        auto deliver = [weak = shell_, id = window_, call = call_, ok, text = std::move(text)] {
            auto state = weak.lock();
            if (!state) return;
            if (WebWindow* window = state->find(id)) window->answer(call, ok, text);
        };
        if (shell->loop.on_loop_thread())
            deliver();
        else
            (void)shell->loop.post(std::move(deliver));
    }

private:
    std::weak_ptr<ShellState> shell_;
    std::uint64_t window_;
    std::string call_;
    std::string unanswered_;
    std::atomic<bool> answered_{false};
};

}  // namespace

void register_window_class(HINSTANCE instance, HICON large_icon, HICON small_icon)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = large_icon;
    window_class.hIconSm = small_icon;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&window_class);

    WNDCLASSEXW note_class{};
    note_class.cbSize = sizeof note_class;
    note_class.lpfnWndProc = note_proc;
    note_class.hInstance = instance;
    note_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    note_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_INFOBK + 1);
    note_class.lpszClassName = NOTE_CLASS;
    RegisterClassExW(&note_class);
}

WebWindow::WebWindow(ShellState& shell, std::uint64_t id, WindowSpec spec)
    : shell_(shell),
      id_(id),
      label_(spec.label),
      policy_(spec.policy ? spec.policy : std::make_shared<WindowPolicy>()),
      spec_(std::move(spec)),
      tracker_(navigation_rules_of(policy_, shell.config.built_in_origin), spec_.discard_without_page),
      zoom_(spec_.zoom)
{
}

WebWindow::~WebWindow()
{
    *alive_ = false;
    if (request_ && !request_->adopted) {
        // Never answered: the page's request is refused rather than left hanging.
        request_->args->put_Handled(TRUE);
        request_->deferral->Complete();
    }
    if (controller_) controller_->Close();
    view_ = nullptr;
    controller_ = nullptr;
    if (note_font_) DeleteObject(note_font_);
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

expected<void, ShellError> WebWindow::build(NewWindowRequest* request, const std::string& first_page)
{
    if (request) {
        // This window answers the page's request once its view exists, or refuses it when it goes.
        request_ = std::make_shared<NewWindowRequest>(*request);
        request_->adopted = false;
    }
    constexpr DWORD style = WS_OVERLAPPEDWINDOW;
    const UINT dpi = GetDpiForSystem();
    RECT frame{0, 0, physical(spec_.width, dpi), physical(spec_.height, dpi)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const RECT area = primary_work_area();
    const int x = spec_.x ? physical(*spec_.x, dpi) : area.left + (area.right - area.left - width) / 2;
    const int y = spec_.y ? physical(*spec_.y, dpi) : area.top + (area.bottom - area.top - height) / 2;
    hwnd_ = CreateWindowExW(0, WINDOW_CLASS, widen(spec_.title).c_str(), style, x, y, width, height, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return unexpected(ShellError("CreateWindowExW: " + std::to_string(GetLastError())));
    SetPropW(hwnd_, (std::wstring(LABEL_PROPERTY) + L":" + widen(label_)).c_str(), reinterpret_cast<HANDLE>(1));
    if (!request) load(first_page);  // waits for the view
    if (shell_.placement) shell_.placement->attach(*this);
    // A window opened for a page shows once its first page arrives.
    if (spec_.visible && !spec_.discard_without_page) {
        if (maximize_on_show_) {
            ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
            maximize_on_show_ = false;
        } else {
            ShowWindow(hwnd_, spec_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
        }
    }
    const HRESULT asked = shell_.environment->CreateCoreWebView2Controller(
        hwnd_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   [this, alive = std::weak_ptr<bool>(alive_)](HRESULT result, ICoreWebView2Controller* controller) {
                       const auto living = alive.lock();
                       if (living && *living) controller_ready(result, controller);
                       return S_OK;
                   })
                   .Get());
    if (FAILED(asked)) return unexpected(ShellError("CreateCoreWebView2Controller: " + std::to_string(asked)));
    return {};
}

void WebWindow::controller_ready(HRESULT result, ICoreWebView2Controller* controller)
{
    if (FAILED(result) || !controller || FAILED(controller->get_CoreWebView2(view_.ReleaseAndGetAddressOf())) ||
        !view_) {
        view_ = nullptr;
        if (spec_.discard_without_page) shell_.close_later(id_);
        return;  // an empty window; a page's request is refused when the window goes
    }
    controller_ = controller;
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        // The zoom keys are the window's, after the page (the program keeps the zoom per
        // cockpit); the runtime's own would act on them before the page could keep them.
        settings->put_IsZoomControlEnabled(FALSE);
        ComPtr<ICoreWebView2Settings4> forms;
        if (SUCCEEDED(settings.As(&forms))) {
            forms->put_IsGeneralAutofillEnabled(FALSE);
            forms->put_IsPasswordAutosaveEnabled(FALSE);
        }
    }
    subscribe();
    fit_view();
    controller_->put_IsVisible(IsWindowVisible(hwnd_) ? TRUE : FALSE);
    controller_->put_ZoomFactor(zoom_ / 100.0);
    if (request_) {
        // The runtime loads the page's request into this view once the deferral completes.
        request_->args->put_NewWindow(view_.Get());
        request_->args->put_Handled(TRUE);
        request_->deferral->Complete();
        request_->adopted = true;
        request_.reset();
    } else if (waiting_load_) {
        navigate_view(*std::exchange(waiting_load_, std::nullopt));
    }
    for (const auto& script : std::exchange(waiting_scripts_, {})) run_script(script);
}

void WebWindow::subscribe()
{
    EventRegistrationToken token{};
    view_->add_NavigationStarting(
        bound<ICoreWebView2NavigationStartingEventHandler>(this, alive_, &WebWindow::on_navigation_starting).Get(),
        &token);
    view_->add_FrameNavigationStarting(
        bound<ICoreWebView2NavigationStartingEventHandler>(this, alive_, &WebWindow::on_frame_navigation_starting).Get(),
        &token);
    view_->add_ContentLoading(
        bound<ICoreWebView2ContentLoadingEventHandler>(this, alive_, &WebWindow::on_content_loading).Get(), &token);
    view_->add_NavigationCompleted(
        bound<ICoreWebView2NavigationCompletedEventHandler>(this, alive_, &WebWindow::on_navigation_completed).Get(),
        &token);
    view_->add_NewWindowRequested(
        bound<ICoreWebView2NewWindowRequestedEventHandler>(this, alive_, &WebWindow::on_new_window_requested).Get(),
        &token);
    view_->add_ProcessFailed(
        bound<ICoreWebView2ProcessFailedEventHandler>(this, alive_, &WebWindow::on_process_failed).Get(), &token);
    view_->add_PermissionRequested(
        bound<ICoreWebView2PermissionRequestedEventHandler>(this, alive_, &WebWindow::on_permission_requested).Get(),
        &token);
    view_->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                        [this, alive = std::weak_ptr<bool>(alive_)](ICoreWebView2*, IUnknown*) {
                                            const auto living = alive.lock();
                                            if (living && *living) on_close_request();  // a page's window.close()
                                            return S_OK;
                                        })
                                        .Get(),
                                    &token);
    const std::wstring filter = widen(built_in_address(shell_.config.built_in_origin, "*"));
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        bound<ICoreWebView2WebResourceRequestedEventHandler>(this, alive_, &WebWindow::on_web_resource_requested).Get(),
        &token);
    // Messages carry the bridge's calls (built-in pages of a bridge window only) and every
    // page's answer for the page-first keys.
    view_->add_WebMessageReceived(
        bound<ICoreWebView2WebMessageReceivedEventHandler>(this, alive_, &WebWindow::on_web_message).Get(), &token);
    view_->AddScriptToExecuteOnDocumentCreated(widen(page_key_script()).c_str(), nullptr);
    if (spec_.command_bridge)
        view_->AddScriptToExecuteOnDocumentCreated(widen(bridge_script(shell_.config)).c_str(), nullptr);
    ComPtr<ICoreWebView2_4> downloads;
    if (SUCCEEDED(view_.As(&downloads)))
        downloads->add_DownloadStarting(
            bound<ICoreWebView2DownloadStartingEventHandler>(this, alive_, &WebWindow::on_download_starting).Get(),
            &token);
    ComPtr<ICoreWebView2_11> menus;
    if (SUCCEEDED(view_.As(&menus)))
        menus->add_ContextMenuRequested(
            bound<ICoreWebView2ContextMenuRequestedEventHandler>(this, alive_, &WebWindow::on_context_menu).Get(),
            &token);
    view_->add_DocumentTitleChanged(callback<ICoreWebView2DocumentTitleChangedEventHandler>(
                                        [this, alive = std::weak_ptr<bool>(alive_)](ICoreWebView2*, IUnknown*) {
                                            const auto living = alive.lock();
                                            if (living && *living) on_title_changed();
                                            return S_OK;
                                        })
                                        .Get(),
                                    &token);
    controller_->add_AcceleratorKeyPressed(
        bound<ICoreWebView2AcceleratorKeyPressedEventHandler>(this, alive_, &WebWindow::on_accelerator_key).Get(),
        &token);
}

void WebWindow::fit_view()
{
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The note takes a strip at the top; the page keeps the rest, so the note hides nothing of it.
    if (note_ && IsWindowVisible(note_)) {
        int height = 0;
        layout_note(client.right - client.left, height);
        client.top = std::min<LONG>(client.bottom, height);
    }
    if (controller_) controller_->put_Bounds(client);
}

void WebWindow::note_font(UINT dpi)
{
    if (note_font_ && note_font_dpi_ == dpi) return;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return;
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    if (!font) return;
    if (note_font_) DeleteObject(note_font_);
    note_font_ = font;
    note_font_dpi_ = dpi;
    SendMessageW(note_text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (HWND button : note_buttons_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void WebWindow::layout_note(int width, int& height)
{
    const UINT dpi = GetDpiForWindow(hwnd_);
    note_font(dpi);
    const int pad = MulDiv(6, static_cast<int>(dpi), 96);
    const int button_height = MulDiv(26, static_cast<int>(dpi), 96);
    HDC dc = GetDC(note_);
    HGDIOBJ before = SelectObject(dc, note_font_ ? static_cast<HGDIOBJ>(note_font_) : GetStockObject(DEFAULT_GUI_FONT));
    // The buttons from the right edge, the close button outermost; the text wraps in what is left.
    int right = width - pad;
    for (auto button = note_buttons_.rbegin(); button != note_buttons_.rend(); ++button) {
        wchar_t label[256] = L"";
        const int length = GetWindowTextW(*button, label, 256);
        SIZE extent{};
        GetTextExtentPoint32W(dc, label, length, &extent);
        const int button_width = extent.cx + 4 * pad;
        right -= button_width;
        SetWindowPos(*button, nullptr, right, pad, button_width, button_height, SWP_NOZORDER | SWP_NOACTIVATE);
        right -= pad;
    }
    const int text_width = std::max(right - 2 * pad, 1);
    const std::wstring text = widen(note_spec_.text);
    RECT measured{0, 0, text_width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(note_, dc);
    const int text_height = measured.bottom - measured.top;
    height = std::max(button_height, text_height) + 2 * pad + 1;
    SetWindowPos(note_text_, nullptr, 2 * pad, (height - 1 - text_height) / 2, text_width, text_height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(note_, HWND_TOP, 0, 0, width, height, SWP_NOACTIVATE);
    InvalidateRect(note_, nullptr, TRUE);
}

void WebWindow::show_note(NoteSpec note)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!note_) {
        note_ = CreateWindowExW(WS_EX_CONTROLPARENT, NOTE_CLASS, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, hwnd_,
                                nullptr, instance, this);
        if (!note_) return;
        note_text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                                     note_, nullptr, instance, nullptr);
    }
    for (HWND button : note_buttons_) DestroyWindow(button);
    note_buttons_.clear();
    note_spec_ = std::move(note);
    SetWindowTextW(note_text_, widen(note_spec_.text).c_str());
    const auto add_button = [&](const std::string& label, UINT command) {
        HWND button = CreateWindowExW(0, L"BUTTON", widen(label).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                      BS_PUSHBUTTON, 0, 0, 0, 0, note_,
                                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(command)), instance, nullptr);
        if (button) note_buttons_.push_back(button);
    };
    for (std::size_t i = 0; i < note_spec_.actions.size(); ++i)
        add_button(note_spec_.actions[i].label, NOTE_ACTION + static_cast<UINT>(i));
    add_button(shell_.config.texts.note_close, NOTE_CLOSE);
    note_font_dpi_ = 0;  // the new buttons take the font too
    ShowWindow(note_, SW_SHOWNA);
    fit_view();
}

void WebWindow::close_note()
{
    if (!note_ || !IsWindowVisible(note_)) return;
    const bool had_focus = IsChild(note_, GetFocus());
    ShowWindow(note_, SW_HIDE);
    note_spec_ = {};
    fit_view();
    if (had_focus && controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebWindow::on_note_command(UINT command)
{
    if (command == NOTE_CLOSE) {
        close_note();
        return;
    }
    const std::size_t index = command - NOTE_ACTION;
    if (command < NOTE_ACTION || index >= note_spec_.actions.size()) return;
    const std::string id = note_spec_.actions[index].id;
    auto handler = std::move(note_spec_.on_action);  // the handler may show another note
    close_note();
    if (handler) handler(id);
}

void WebWindow::on_title_changed()
{
    if (!view_) return;
    CoString page_title;
    if (FAILED(view_->get_DocumentTitle(page_title.put()))) return;
    const auto title = policy_->title(narrow_co(page_title));
    if (title && !title->empty()) SetWindowTextW(hwnd_, widen(*title).c_str());
}

std::string WebWindow::current_source() const
{
    if (!view_) return {};
    CoString source;
    if (FAILED(view_->get_Source(source.put()))) return {};
    return narrow_co(source);
}

void WebWindow::run_script(const std::string& script)
{
    if (!view_) {
        waiting_scripts_.push_back(script);
        return;
    }
    view_->ExecuteScript(widen(script).c_str(), nullptr);
}

void WebWindow::show()
{
    ShowWindow(hwnd_, maximize_on_show_ ? SW_SHOWMAXIMIZED : SW_SHOW);
    maximize_on_show_ = false;
    if (controller_) controller_->put_IsVisible(TRUE);
}

void WebWindow::hide()
{
    ShowWindow(hwnd_, SW_HIDE);
    if (controller_) controller_->put_IsVisible(FALSE);
}

void WebWindow::set_focus()
{
    if (!IsWindowVisible(hwnd_)) return;
    // Allowed after a second start's AllowSetForegroundWindow or the user's own click.
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebWindow::unminimize()
{
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

void WebWindow::minimize()
{
    // Also a hidden window: it comes back as a button in the taskbar.
    ShowWindow(hwnd_, SW_MINIMIZE);
}

bool WebWindow::is_visible() const { return IsWindowVisible(hwnd_) != FALSE; }

PhysicalPosition WebWindow::outer_position() const
{
    RECT frame{};
    GetWindowRect(hwnd_, &frame);
    return {frame.left, frame.top};
}

PhysicalSize WebWindow::inner_size() const
{
    RECT client{};
    GetClientRect(hwnd_, &client);
    return {static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0)),
            static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0))};
}

void WebWindow::on_close_request()
{
    if (shell_.placement) shell_.placement->close_requested(*this);
    if (close_handler_) {
        bool cancel = true;  // a handler that fails keeps the window
        try {
            cancel = close_handler_();
        } catch (...) {
        }
        if (cancel) return;
    }
    shell_.close_later(id_);
}

std::optional<LRESULT> WebWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SIZE:
        // A minimised window's page needs no drawing; the runtime throttles it meanwhile.
        if (controller_) controller_->put_IsVisible(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd_) ? TRUE : FALSE);
        fit_view();
        if (shell_.placement) shell_.placement->changed(*this, false);
        return 0;
    case WM_MOVE:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        if (shell_.placement) shell_.placement->changed(*this, true);
        return 0;
    case WM_CLOSE:
        on_close_request();
        return 0;
    case WM_SETFOCUS:
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_GETMINMAXINFO: {
        if (!spec_.min_width && !spec_.min_height) return std::nullopt;
        const UINT dpi = GetDpiForWindow(hwnd_);
        RECT frame{0, 0, spec_.min_width ? physical(*spec_.min_width, dpi) : 0,
                   spec_.min_height ? physical(*spec_.min_height, dpi) : 0};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0, dpi);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        if (spec_.min_width) limits->ptMinTrackSize.x = frame.right - frame.left;
        if (spec_.min_height) limits->ptMinTrackSize.y = frame.bottom - frame.top;
        return 0;
    }
    case WM_DPICHANGED: {
        // Full screen stays over the whole monitor, whatever its scale.
        if (fullscreen_) {
            cover_monitor(SWP_NOACTIVATE);
            return 0;
        }
        // The window keeps its logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        (void)wparam;
        return std::nullopt;
    }
}

HRESULT WebWindow::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args)
{
    CoString uri;
    args->get_Uri(uri.put());
    const std::string text = narrow_co(uri);
    const auto url = parse_url(text);
    BOOL by_user = FALSE;
    args->get_IsUserInitiated(&by_user);
    if (by_user) gesture();
    if (!url || !new_window_wanted(*url, by_user != FALSE)) {
        args->put_Handled(TRUE);  // refused: no window of the runtime's own either
        return S_OK;
    }
    WindowFeatures features;
    ComPtr<ICoreWebView2WindowFeatures> wanted;
    if (SUCCEEDED(args->get_WindowFeatures(&wanted)) && wanted) {
        BOOL has_position = FALSE, has_size = FALSE;
        wanted->get_HasPosition(&has_position);
        wanted->get_HasSize(&has_size);
        UINT32 left = 0, top = 0, width = 0, height = 0;
        if (has_position && SUCCEEDED(wanted->get_Left(&left)) && SUCCEEDED(wanted->get_Top(&top))) {
            features.x = static_cast<int>(left);
            features.y = static_cast<int>(top);
        }
        if (has_size && SUCCEEDED(wanted->get_Width(&width)) && SUCCEEDED(wanted->get_Height(&height))) {
            features.width = static_cast<int>(width);
            features.height = static_cast<int>(height);
        }
    }
    NewWindowRequest request{text, args, nullptr, false};
    if (FAILED(args->GetDeferral(&request.deferral)) || !request.deferral) {
        args->put_Handled(TRUE);
        return S_OK;
    }
    // The hook answers with the window to build for the request, or with none.
    std::optional<WindowSpec> answer;
    try {
        const auto policy = policy_;  // a copy: the policy may close its own window
        answer = policy->new_window(*url, features);
    } catch (...) {
        answer.reset();
    }
    if (!answer || !shell_.adopt_request(std::move(*answer), request)) {
        // Refused, or the window could not be built: the page gets no window.
        args->put_Handled(TRUE);
        request.deferral->Complete();
    }
    return S_OK;
}

// Downloads. The runtime writes a download under a temporary name beside its result path and
// renames it at the end, over whatever entry is there; so each download is saved into a fresh
// folder of ours beside the destination, and the finished file is then moved to the name the
// hook chose, or the first free "name (n)", by a move that never replaces an entry.
// Pages start downloads by navigating, and so may a frame of another site inside the cockpit:
// the hook hears what let each one begin (the user's press in the window shortly before, the
// window's own page turning out to be a file, or neither).
HRESULT WebWindow::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args)
{
    ComPtr<ICoreWebView2DownloadOperation> download;
    CoString uri, proposed;
    args->put_Handled(TRUE);  // never the runtime's own download bubble
    if (FAILED(args->get_DownloadOperation(&download)) || !download || FAILED(download->get_Uri(uri.put()))) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    args->get_ResultFilePath(proposed.put());
    const auto url = parse_url(narrow_co(uri));
    DownloadCause cause = DownloadCause::Unprompted;
    if (loading_url_ && !content_seen_)
        cause = DownloadCause::PageItself;
    else if (last_gesture_ != 0 && GetTickCount64() - last_gesture_ <= DOWNLOAD_GESTURE_MS)
        cause = DownloadCause::UserAction;
    std::optional<std::filesystem::path> destination;
    try {
        if (url)
            destination = policy_->download_requested(*url, std::filesystem::path(proposed.wide()).filename(), cause);
    } catch (...) {
        destination.reset();
    }
    // A window opened for a file goes; the download carries on. The load that turned into it
    // ends without a page, which is no failure.
    if (cause == DownloadCause::PageItself) download_in_load_ = true;
    (void)settle(tracker_.download_started());
    if (!destination || !destination->is_absolute() || !destination->has_filename()) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    auto folder = private_download_folder(destination->parent_path());
    if (!folder) {
        args->put_Cancel(TRUE);
        policy_->download_finished(*url, destination, false);
        return S_OK;
    }
    args->put_ResultFilePath((*folder / destination->filename()).wstring().c_str());
    EventRegistrationToken token{};
    download->add_StateChanged(
        callback<ICoreWebView2StateChangedEventHandler>([policy = policy_, url = *url, destination = *destination,
                                                         folder = *folder](ICoreWebView2DownloadOperation* op,
                                                                           IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            op->get_State(&state);
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
            std::optional<std::filesystem::path> path = destination;
            bool succeeded = false;
            try {
                CoString written;
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED && SUCCEEDED(op->get_ResultFilePath(written.put()))) {
                    // Only the file in our own folder is moved; the name is taken free at the move.
                    const std::filesystem::path saved(written.wide());
                    if (saved.parent_path() == folder)
                        if (auto moved = move_to_free_name(saved, destination)) {
                            path = std::move(moved);
                            succeeded = true;
                        }
                }
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);  // a partial file goes with it
                policy->download_finished(url, path, succeeded);
            } catch (...) {
            }
            return S_OK;
        }).Get(),
        &token);
    return S_OK;
}

HRESULT WebWindow::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.put()))) return S_OK;
    const std::string text = narrow_co(uri);
    const auto& config = shell_.config;
    if (!is_built_in_page(config.built_in_origin, text)) return S_OK;  // not ours: the runtime goes on
    const auto url = parse_url(text);
    const BuiltInFile* file = nullptr;
    for (const auto& candidate : config.built_in_files)
        if (url && candidate.path == url->path()) file = &candidate;
    const std::string_view body = file ? file->bytes : std::string_view(config.texts.not_found);
    const std::string type = file ? std::string(file->mime_type) : std::string("text/plain; charset=utf-8");
    std::wstring headers = L"Content-Type: " + widen(type);
    if (!config.page_security_policy.empty())
        headers += L"\r\nContent-Security-Policy: " + widen(config.page_security_policy);
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(shell_.environment->CreateWebResourceResponse(stream.Get(), file ? 200 : 404,
                                                                file ? L"OK" : L"Not Found", headers.c_str(),
                                                                &response)))
        args->put_Response(response.Get());
    return S_OK;
}

HRESULT WebWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    const auto& config = shell_.config;
    CoString source, message;
    args->get_Source(source.put());
    if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
    const std::string text = narrow_co(message);
    // The page left a page-first key alone. Any page may say so, and any page's script could
    // post the same words: the key acts only for a real press of it in this window, shortly
    // before and not answered yet, so a page can keep a key but never make one.
    if (const auto key = key_of_page_message(text)) {
        if (page_keys_.left_alone(*key, PageFirstKeys::Clock::now())) act(*key);
        return S_OK;
    }
    // Calls: only the built-in origin's top document, and only while the window shows a
    // built-in page: any other page (the cockpit) is not answered at all.
    if (!spec_.command_bridge || !is_built_in_page(config.built_in_origin, narrow_co(source)) ||
        !is_built_in_page(config.built_in_origin, current_source()))
        return S_OK;
    const auto call = nlohmann::json::parse(text, nullptr, false);
    if (!call.is_object() || !call.contains("call")) return S_OK;
    const std::string number = call["call"].dump();
    auto pending = std::make_shared<PendingReply>(shell_.weak_from_this(), id_, number, config.texts.command_unanswered);
    try {
        const auto name = call.find("name");
        const auto arguments = call.find("args");
        if (name == call.end() || !name->is_string() || arguments == call.end() || !arguments->is_string()) {
            pending->answer(false, config.texts.command_invalid);
            return S_OK;
        }
        BridgeReply reply = [pending](bool ok, std::string json_or_error) {
            pending->answer(ok, std::move(json_or_error));
        };
        const std::string command = name->get<std::string>();
        const bool known = shell_.program.command &&
                           shell_.program.command(command, arguments->get<std::string>(), std::move(reply));
        if (!known) pending->answer(false, config.texts.command_unknown + command);
    } catch (...) {
        pending->answer(false, config.texts.command_failed);
    }
    return S_OK;
}

void WebWindow::answer(const std::string& call, bool ok, const std::string& json_or_error)
{
    // An answer that arrives after the window left its built-in page goes nowhere.
    if (!view_ || !is_built_in_page(shell_.config.built_in_origin, current_source())) return;
    nlohmann::json message;
    message["call"] = nlohmann::json::parse(call, nullptr, false);
    if (ok) {
        auto value = nlohmann::json::parse(json_or_error, nullptr, false);
        if (value.is_discarded()) {
            ok = false;
            message["value"] = shell_.config.texts.answer_invalid;
        } else {
            message["value"] = std::move(value);
        }
    } else {
        message["value"] = json_or_error;
    }
    message["ok"] = ok;
    view_->PostWebMessageAsJson(widen(message.dump()).c_str());
}

HRESULT WebWindow::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args)
{
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    CoString uri;
    args->get_PermissionKind(&kind);
    args->get_Uri(uri.put());
    bool allow = false;
    try {
        // Notifications for the document the window shows, when the program allows it;
        // camera, microphone, location and everything else for nobody.
        const auto page = parse_url(current_source());
        const auto asking = parse_url(narrow_co(uri));
        allow = kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS && page && asking &&
                asking->origin() == page->origin() && policy_->may_notify(*page);
    } catch (...) {
        allow = false;
    }
    args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
    return S_OK;
}

// Keys. The runtime tells of a key here before the page has it. A reserved key is taken at
// once (the page never sees it). A page-first key goes on to the page: the window's own (zoom)
// acts when the page's answer comes back (page_key_script, on_web_message), the runtime's own
// (find, print, reload) are done by the runtime itself when the page left them alone.
HRESULT WebWindow::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT code = 0;
    args->get_KeyEventKind(&kind);
    args->get_VirtualKey(&code);
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    gesture();
    const KeyModifiers held{(GetKeyState(VK_CONTROL) & 0x8000) != 0, (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                            (GetKeyState(VK_MENU) & 0x8000) != 0};
    const auto key = windows_browsing_key(code, held);
    if (!key) return S_OK;
    switch (windows_key_owner(*key)) {
    case KeyOwner::Window: {
        args->put_Handled(TRUE);
        // F11 held down toggles once, not with every repeat of the key.
        COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
        const bool repeat = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown;
        if (!(repeat && *key == BrowsingKey::FullScreen)) act(*key);
        return S_OK;
    }
    case KeyOwner::WindowAfterPage:
        page_keys_.pressed(*key, PageFirstKeys::Clock::now());
        return S_OK;
    case KeyOwner::Runtime:
        return S_OK;
    }
    return S_OK;
}

void WebWindow::act(BrowsingKey key)
{
    const auto zoom = [this](ZoomStep step) {
        const auto next = policy_->zoom(step, zoom_);
        if (!next || *next <= 0 || *next == zoom_) return;
        zoom_ = *next;
        if (controller_) controller_->put_ZoomFactor(zoom_ / 100.0);
    };
    BOOL can = FALSE;
    switch (key) {
    case BrowsingKey::ZoomIn: zoom(ZoomStep::In); return;
    case BrowsingKey::ZoomOut: zoom(ZoomStep::Out); return;
    case BrowsingKey::ZoomReset: zoom(ZoomStep::Reset); return;
    case BrowsingKey::FullScreen: set_fullscreen(!fullscreen_); return;
    case BrowsingKey::Close: on_close_request(); return;
    case BrowsingKey::Quit:
        // After the runtime's handler has returned: ending takes the windows down.
        (void)shell_.loop.post([policy = policy_] { policy->quit(); });
        return;
    case BrowsingKey::Back:
        // The step passes the window's history rule when it starts, like any other.
        if (view_ && SUCCEEDED(view_->get_CanGoBack(&can)) && can) view_->GoBack();
        return;
    case BrowsingKey::Forward:
        if (view_ && SUCCEEDED(view_->get_CanGoForward(&can)) && can) view_->GoForward();
        return;
    default:
        return;  // the runtime's own keys never come here
    }
}

void WebWindow::cover_monitor(UINT flags)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | flags);
}

void WebWindow::set_fullscreen(bool on)
{
    if (on == fullscreen_ || !hwnd_) return;
    constexpr DWORD frame_style = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const bool visible = IsWindowVisible(hwnd_) != FALSE;
    if (on) {
        // What it was, to go back to; the placement memory keeps the place meanwhile and
        // tracks nothing of what full screen does.
        fullscreen_ = true;
        before_fullscreen_ = WINDOWPLACEMENT{};
        before_fullscreen_.length = sizeof before_fullscreen_;
        GetWindowPlacement(hwnd_, &before_fullscreen_);
        if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);  // it comes back maximised
        style_before_fullscreen_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        normal_state_ = observe(hwnd_);
        const auto style = static_cast<DWORD>(style_before_fullscreen_);
        SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>((style & ~frame_style) | WS_POPUP));
        cover_monitor(SWP_FRAMECHANGED | (visible ? 0 : SWP_NOACTIVATE));
        return;
    }
    const auto shown = static_cast<LONG_PTR>(GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, (style_before_fullscreen_ & ~static_cast<LONG_PTR>(WS_VISIBLE)) | shown);
    WINDOWPLACEMENT placement = before_fullscreen_;
    if (!visible) placement.showCmd = SW_HIDE;  // a hidden window stays hidden
    SetWindowPlacement(hwnd_, &placement);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    fullscreen_ = false;  // after: going back is no move of the user's
    fit_view();
}

HRESULT WebWindow::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args)
{
    gesture();  // the user's own click: an entry may save a link or an image
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(&items)) || !items || FAILED(items->get_Count(&count))) return S_OK;
    std::vector<ComPtr<ICoreWebView2ContextMenuItem>> offered_items;
    std::vector<ContextMenuEntry> offered;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, &item)) || !item) continue;
        CoString name, label;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        item->get_Name(name.put());
        item->get_Label(label.put());
        item->get_Kind(&kind);
        offered.push_back({context_action(narrow_co(name), kind), narrow_co(label), offered_items.size()});
        offered_items.push_back(item);
    }
    std::vector<ContextMenuEntry> shown;
    try {
        auto chosen = policy_->context_menu(offered);
        if (!chosen) return S_OK;  // as offered
        shown = std::move(*chosen);
    } catch (...) {
        shown.clear();
    }
    // The runtime's entries carry its own German labels; the program chooses which stay and in
    // what order. Separators are the offered ones, in their order.
    std::vector<ComPtr<ICoreWebView2ContextMenuItem>> separators;
    for (std::size_t i = 0; i < offered.size(); ++i)
        if (offered[i].action == ContextAction::Separator) separators.push_back(offered_items[i]);
    std::size_t next_separator = 0;
    std::vector<ComPtr<ICoreWebView2ContextMenuItem>> chosen;
    for (const auto& entry : shown) {
        if (entry.action == ContextAction::Separator) {
            if (next_separator < separators.size()) chosen.push_back(separators[next_separator++]);
        } else if (entry.offered < offered_items.size()) {
            chosen.push_back(offered_items[entry.offered]);
        }
    }
    while (count > 0) items->RemoveValueAtIndex(--count);
    for (UINT32 i = 0; i < chosen.size(); ++i) items->InsertValueAtIndex(i, chosen[i].Get());
    if (chosen.empty()) args->put_Handled(TRUE);  // nothing left to show
    return S_OK;
}

}  // namespace solvane::windows
