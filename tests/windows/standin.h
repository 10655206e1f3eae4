// A stand-in for the Edge web view runtime, for the window shell's tests under Wine (which has
// no runtime): exactly the interfaces the shell uses (environment, controller, web view,
// settings, the event argument objects and deferrals), handed to the shell through the one
// seam, the environment function. Everything the shell calls is recorded; a test raises the
// runtime's events through it, in the order the runtime raises them:
//
// - creation: the environment's and each controller's completion arrive later, posted to the
//   thread that asked (the runtime's handlers always run on that thread, never inside the call);
// - a navigation of the window's own document (Navigate, or a page's link): NavigationStarting
//   (before the request; a cancel ends it with NavigationCompleted, IsSuccess false,
//   OPERATION_CANCELED), for an address under a WebResourceRequested filter that event (the
//   host's response stands for the network), then for each redirect hop NavigationStarting
//   again with the same NavigationId and IsRedirected, then SourceChanged (the Source is the
//   new address), ContentLoading and NavigationCompleted; a failure before any content ends
//   with NavigationCompleted, IsSuccess false and its WebErrorStatus, the Source unchanged; an
//   HTTP error without a body shows the runtime's error page (ContentLoading with IsErrorPage)
//   and ends with IsSuccess false and the HttpStatusCode;
// - a frame: FrameNavigationStarting only (nothing of it reaches the window's own events);
// - a download: DownloadStarting, then the file is written to ResultFilePath and StateChanged
//   reports COMPLETED;
// - a new window: NewWindowRequested; with a deferral the runtime waits for Complete, then
//   loads the request into the NewWindow set by the host (its own navigation sequence);
// - the document's title: DocumentTitleChanged once the new document's title is known (after
//   ContentLoading, before NavigationCompleted; the address while it has none) and whenever a
//   script changes it; DocumentTitle holds the new one;
// - a key pressed in the page: AcceleratorKeyPressed (KEY_DOWN, SYSTEM_KEY_DOWN with Alt and
//   without Ctrl) on the host's thread with the modifiers in that thread's key state, before
//   the page has it; if the host set Handled the page never sees the keydown. Otherwise the
//   page's keydown is dispatched: the scripts added to the document see it first (the window's
//   key script posts its WebMessageReceived a task later, if the keydown was not cancelled),
//   then, for a keydown left alone, the runtime's own browser keys act (reload, find, print).
//   A key held down repeats the keydown part with WasKeyDown set. Then AcceleratorKeyPressed
//   with KEY_UP (SYSTEM_KEY_UP).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/windows/webview2.h"

namespace solvane::standin {

/// The environment function the shell is given in place of WebView2Loader.dll's.
HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

/// Every call of the shell into the stand-in, in order ("Navigate https://…", "put_Cancel 1", …).
[[nodiscard]] std::vector<std::string> calls();
/// Waits until `condition` holds on the recorded calls; false after `limit`.
bool wait_for_call(const std::function<bool(const std::vector<std::string>&)>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
/// True when one recorded call begins with `prefix`.
[[nodiscard]] bool called(const std::vector<std::string>& calls, std::string_view prefix);

/// What the "network" answers for an address (all others load fine).
struct Site {
    std::map<std::string, std::string> redirects;                    // address → next hop
    std::map<std::string, COREWEBVIEW2_WEB_ERROR_STATUS> failures;   // address → error
    std::map<std::string, int> empty_answers;  // address → an HTTP error status with no body
    std::map<std::string, std::string> titles;  // address → its document's title (else the address)
};
/// Replaces the stand-in's network (from any thread).
void set_site(Site site);

/// The outcome of a navigation a test raised.
struct Navigation {
    bool cancelled = false;
    std::string source;  // the web view's Source afterwards
};

/// The modifiers held with a key.
struct Held {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

/// A test's view of one web view, found by its window's label. Every operation runs on the
/// program's event-loop thread and waits for it.
class View {
public:
    /// Waits until the window with this label has its web view; absent after `limit`.
    static std::optional<View> find(std::string_view label, std::chrono::milliseconds limit = std::chrono::seconds(20));

    [[nodiscard]] HWND window() const { return window_; }
    [[nodiscard]] std::string source() const;
    /// A page navigates its window (a link the user clicked when `by_user`).
    Navigation navigate_page(const std::string& uri, bool by_user = true);
    /// The user steps back or forward in the history to `uri`.
    Navigation step_in_history(const std::string& uri);
    /// The page reloads (a key, the page's own script): the runtime's reload of the address shown.
    Navigation reload();
    /// A frame inside the page navigates (a link the user clicked in it when `by_user`): true
    /// when the host cancelled it.
    bool navigate_frame(const std::string& uri, bool by_user = false);
    /// A page asks for a new window (on the user's click when `by_user`); answers once the request is settled: the label of the
    /// window whose view took it, or absent when it was refused.
    std::optional<std::string> request_new_window(const std::string& uri, bool by_user = true);
    /// A download starts with the file name the runtime proposes; answers the destination
    /// chosen, or absent when the host cancelled it.
    std::optional<std::wstring> download(const std::string& uri, const std::wstring& proposed);
    /// A page posts a message (a string) from the document at `source`.
    void post_message(const std::string& source, const std::string& text);
    /// The user presses a key in the page (see the order above), held down for `repeats` more
    /// keydowns; the page cancels its keydowns when `page_cancels`. True when the host took the
    /// (first) keydown before the page.
    bool press_key(UINT code, Held held = {}, bool page_cancels = false, int repeats = 0);
    /// A page's script changes its document's title.
    void set_title(const std::string& title);
    /// The process that drew the page ended.
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    /// A page asks for a permission: the state the host set.
    COREWEBVIEW2_PERMISSION_STATE ask_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri);
    /// The runtime offers a context menu with the entries of these names ("-" a separator):
    /// the names left to show, in order (none when the host shows no menu).
    std::vector<std::string> context_menu(const std::vector<std::string>& offered);
    /// The body, status and headers the host answers for a built-in address.
    struct Resource {
        int status = 0;
        std::string headers;
        std::string body;
    };
    std::optional<Resource> request_resource(const std::string& uri);

private:
    explicit View(HWND window) : window_(window) {}
    HWND window_;
};

/// The window with this label (its Win32 window), or null.
[[nodiscard]] HWND window_of(std::string_view label);

}  // namespace solvane::standin
