/*
 * Plays the WebView2 runtime inside the test process, with no browser behind it.
 * create_environment opens a message-only window on the thread that calls it; completions are
 * posted there and arrive on a later turn of that thread's message loop. The View methods are
 * meant for test threads: they send a job to the same window, look the view up by its host window,
 * raise the events the shell subscribed to and return what its handlers decided. Many of the
 * shell's calls are also logged as text for calls() and wait_for_call(). The thread that created
 * the environment has to keep pumping messages, or View calls block.
 */
#include "standin.h"

#include <shlwapi.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/windows/handles.h"
#include "shell/window_keys.h"
#include "shell/windows/windows_shell.h"
#include "webview2_stubs.h"

namespace solvane::standin {
namespace {

using windows::ComPtr;
using windows::narrow;
using windows::widen;

// Guards record_calls, which is written on the runtime's thread and on test threads and read by
// tests waiting for a call.
std::mutex record_mutex;
std::condition_variable record_changed;
// Entries are only ever appended, in the order of the calls. Nothing here clears the list, so a
// test also sees what earlier tests in the same process left in it.
std::vector<std::string> record_calls;
// Guards site, which a test may replace while a navigation is under way. Code that reads it copies
// what it needs and lets go of the lock before raising an event, so a handler may lead to set_site
// without a deadlock.
std::mutex site_mutex;
Site site;

void record(std::string call)
{
    {
        std::lock_guard lock(record_mutex);
        record_calls.push_back(std::move(call));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // that is still held.
    record_changed.notify_all();
}

// WebView2 getters hand out strings that the caller frees with CoTaskMemFree, hence this
// allocator. The extra character is the terminator: "ab" takes 3 characters, 6 bytes. A failed
// allocation gives null, which the getters turn into E_OUTOFMEMORY.
LPWSTR co_string(const std::wstring& text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

// Follows the COM rule for out parameters: the caller receives a reference of its own and has to
// release it. A null object is passed on as null with S_OK. Callers name T explicitly so that the
// derived pointer converts to the interface that was asked for.
template <class T>
HRESULT give(T* object, T** out)
{
    if (!out) return E_POINTER;
    *out = object;
    if (object) object->AddRef();
    return S_OK;
}

// The runtime's thread: a message-only window on the thread that created the environment
// runs what the stand-in posts to it (completions) and what tests send to it (events).
constexpr UINT RUN_POSTED = WM_APP + 40;
// Kept apart from RUN_POSTED because ownership differs: a posted message owns a function on the
// heap, while a sent one borrows a function from the stack of the waiting sender.
constexpr UINT RUN_SENT = WM_APP + 41;
// Null until create_environment has run, which View::find takes as not ready yet.
HWND runtime_window = nullptr;

LRESULT CALLBACK runtime_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == RUN_POSTED) {
        // Ownership moves into the unique_ptr before the job runs, so the function is freed once
        // it is done.
        std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
        (*job)();
        return 0;
    }
    // Nothing is freed here, since the sender still owns the function. Its SendMessageW returns
    // only after this branch has, so what the job wrote is there for the sender to read.
    if (message == RUN_SENT) {
        (*reinterpret_cast<std::function<void()>*>(lparam))();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Returns before the job has run. A host method on the runtime's thread that posts its completion
// can thus return its own result first, in keeping with the asynchronous calls of the real
// runtime.
void post(std::function<void()> job)
{
    PostMessageW(runtime_window, RUN_POSTED, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(job))));
}

// Blocks until the job has run, which is why the callers' lambdas may capture their locals by
// reference. From the window's own thread the job runs directly; from another thread it has to
// wait until that thread handles messages.
void on_runtime_thread(const std::function<void()>& job)
{
    std::function<void()> copy = job;
    SendMessageW(runtime_window, RUN_SENT, 0, reinterpret_cast<LPARAM>(&copy));
}

// The subscribers of one event. The ComPtr holds a reference to each handler until it is removed
// or the list goes away.
template <class Handler>
struct Handlers {
    // Ordered by token, and tokens only grow, so handlers are called in the order in which they
    // were added.
    std::map<INT64, ComPtr<Handler>> list;
    // Counting begins at 1, so a token left at zero never matches a handler.
    INT64 next = 1;
    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token) return E_POINTER;
        token->value = next;
        list[next++] = handler;
        return S_OK;
    }
    // An unknown or already removed token erases nothing and still gives S_OK.
    HRESULT remove(EventRegistrationToken token)
    {
        list.erase(token.value);
        return S_OK;
    }
    template <class... Args>
    void raise(Args... args)
    {
        // The copy also holds references, so a handler that removes itself stays alive until its
        // call returns. One that is removed by an earlier handler still gets this event, and one
        // added meanwhile waits for the next.
        auto copy = list;  // a handler may add or remove handlers
        for (auto& [token, handler] : copy) handler->Invoke(args...);
    }
};

class Deferral final : public StubICoreWebView2Deferral {
public:
    explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        record("Deferral.Complete");
        // Taking the function out of done_ first means that a second Complete is logged but
        // settles nothing again. The work is posted, so Complete returns to the host before the
        // consequences begin.
        if (auto done = std::exchange(done_, nullptr)) post(done);
        return S_OK;
    }

private:
    std::function<void()> done_;
};

// One object stands for one NavigationStarting event. Its cancel flag begins as FALSE, the
// handlers may change it, and the code that raised the event reads it afterwards through
// cancelled().
class NavigationStartingArgs final : public StubICoreWebView2NavigationStartingEventArgs3 {
public:
    NavigationStartingArgs(std::wstring uri, UINT64 id, bool redirected, bool by_user,
                           COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)
        : uri_(std::move(uri)), id_(id), redirected_(redirected), by_user_(by_user), kind_(kind)
    {
    }
    HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* value) override
    {
        // The comma operator stores the value and then yields S_OK; the one-line getters and
        // setters below use the same form.
        return *value = kind_, S_OK;
    }
    // The copy is assigned and tested in one expression: a null copy means that memory ran out.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = by_user_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = redirected_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        // The address is logged along with the flag, so in a chain of redirects a test can tell
        // which hop was cancelled.
        record("put_Cancel " + std::to_string(value) + " " + narrow(uri_));
        cancel_ = value;
        return S_OK;
    }
    [[nodiscard]] bool cancelled() const { return cancel_; }

private:
    std::wstring uri_;
    UINT64 id_;
    BOOL redirected_, by_user_, cancel_ = FALSE;
    COREWEBVIEW2_NAVIGATION_KIND kind_;
};

class ContentLoadingArgs final : public StubICoreWebView2ContentLoadingEventArgs {
public:
    explicit ContentLoadingArgs(UINT64 id, bool error_page = false) : id_(id), error_page_(error_page) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return *value = error_page_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

private:
    UINT64 id_;
    BOOL error_page_;
};

class NavigationCompletedArgs final : public StubICoreWebView2NavigationCompletedEventArgs2 {
public:
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
        : id_(id), success_(success), status_(status), http_status_(http_status)
    {
    }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override { return *value = http_status_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return *value = success_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override
    {
        return *value = status_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

private:
    UINT64 id_;
    BOOL success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    int http_status_;
};

class Response final : public StubICoreWebView2WebResourceResponse {
public:
    Response(IStream* content, int status, std::wstring headers) : content_(content), status_(status), headers_(headers) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override { return *value = status_, S_OK; }
    // Turns the host's answer into plain values a test can compare. A response without a stream
    // gives an empty body.
    [[nodiscard]] View::Resource resource() const
    {
        View::Resource out{status_, narrow(headers_), {}};
        if (content_) {
            LARGE_INTEGER start{};
            // The stream may stand at its end after the host has written to it, so reading begins
            // with a rewind; without it such a body would come out empty.
            content_->Seek(start, STREAM_SEEK_SET, nullptr);
            // The body is gathered in pieces until a read delivers nothing: 5000 bytes arrive as
            // 4096, then 904, then 0. The count has to be checked as well, because a stream may
            // report its end with a success code.
            char buffer[4096];
            ULONG got = 0;
            while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) out.body.append(buffer, got);
        }
        return out;
    }

private:
    ComPtr<IStream> content_;
    int status_;
    std::wstring headers_;
};

class Request final : public StubICoreWebView2WebResourceRequest {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }

private:
    std::wstring uri_;
};

class ResourceArgs final : public StubICoreWebView2WebResourceRequestedEventArgs {
public:
    // A new object already carries one reference and the ComPtr constructor adds a second, so one
    // is released here. Elsewhere Attach takes over the first reference without adding any.
    explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) { request_->Release(); }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override
    {
        return give<ICoreWebView2WebResourceRequest>(request_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override
    {
        // The cast holds only for responses made by Environment::CreateWebResourceResponse, which
        // creates this very type.
        response_ = static_cast<Response*>(response);
        return S_OK;
    }
    // Stays null when no handler answers; WebView::resource reports that as having no response.
    ComPtr<Response> response_;

private:
    ComPtr<ICoreWebView2WebResourceRequest> request_;
};

class MessageArgs final : public StubICoreWebView2WebMessageReceivedEventArgs {
public:
    MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return (*value = co_string(source_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override
    {
        return (*value = co_string(text_)) ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::wstring source_, text_;
};

class ProcessFailedArgs final : public StubICoreWebView2ProcessFailedEventArgs {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override
    {
        return *value = kind_, S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class PermissionArgs final : public StubICoreWebView2PermissionRequestedEventArgs {
public:
    PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri) : kind_(kind), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override { return *value = kind_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return (*value = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override { return state_ = value, S_OK; }
    // Begins as DEFAULT, so a request the host left undecided can be told apart from one it
    // allowed or denied.
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

private:
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::wstring uri_;
};

class DownloadOperation final : public StubICoreWebView2DownloadOperation {
public:
    explicit DownloadOperation(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return (*value = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override
    {
        return changed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override { return *value = state_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override
    {
        return (*value = co_string(path_)) ? S_OK : E_OUTOFMEMORY;
    }
    // Completes the download in one step. The path, the file and the state are all in place before
    // the event is raised, because a handler may ask for each of them while it runs.
    void finish(const std::wstring& path)
    {
        path_ = path;
        // The temporary stream is closed at the end of this statement, so the six bytes have been
        // written out before the state says completed.
        std::ofstream(std::filesystem::path(path), std::ios::binary) << "Inhalt";
        state_ = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
        changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    }

private:
    std::wstring uri_, path_;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Handlers<ICoreWebView2StateChangedEventHandler> changed_;
};

class DownloadArgs final : public StubICoreWebView2DownloadStartingEventArgs {
public:
    DownloadArgs(DownloadOperation* operation, std::wstring proposed) : operation_(operation), path_(std::move(proposed)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override
    {
        return give<ICoreWebView2DownloadOperation>(operation_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel_ = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override
    {
        return (*value = co_string(path_)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override { return path_ = value, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        // Only logged: the value changes nothing in how the download goes on.
        record("Download.put_Handled " + std::to_string(value));
        return S_OK;
    }
    ComPtr<DownloadOperation> operation_;
    // Holds the proposed path until the host sets another. Whatever stands here after the event is
    // where the file gets written.
    std::wstring path_;
    BOOL cancel_ = FALSE;
};

// The name doubles as the label, so a test describes an item with a single string.
class MenuItem final : public StubICoreWebView2ContextMenuItem {
public:
    MenuItem(std::wstring name, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind) : name_(std::move(name)), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return (*value = co_string(name_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override { return (*value = co_string(name_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override { return *value = kind_, S_OK; }
    std::wstring name_;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind_;
};

class MenuItems final : public StubICoreWebView2ContextMenuItemCollection {
public:
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override { return *value = static_cast<UINT32>(items_.size()), S_OK; }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** out) override
    {
        if (index >= items_.size()) return E_INVALIDARG;
        return give<ICoreWebView2ContextMenuItem>(items_[index].Get(), out);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override
    {
        if (index >= items_.size()) return E_INVALIDARG;
        // Later items move down by one: after removing index 1 of three, the former index 2 is
        // index 1. A host that removes while walking the list has to allow for that.
        items_.erase(items_.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* item) override
    {
        // An index equal to the size is accepted and appends: with three items, 3 inserts at the
        // end and 4 is refused. The two methods above refuse 3 already, as no item is there.
        if (index > items_.size() || !item) return E_INVALIDARG;
        items_.insert(items_.begin() + index, ComPtr<ICoreWebView2ContextMenuItem>(item));
        return S_OK;
    }
    std::vector<ComPtr<ICoreWebView2ContextMenuItem>> items_;
};

class MenuArgs final : public StubICoreWebView2ContextMenuRequestedEventArgs {
public:
    MenuArgs() { items_.Attach(new MenuItems); }
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override
    {
        return give<ICoreWebView2ContextMenuItemCollection>(items_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }
    ComPtr<MenuItems> items_;
    BOOL handled_ = FALSE;
};

class KeyArgs final : public StubICoreWebView2AcceleratorKeyPressedEventArgs {
public:
    // was_down marks a key-down that comes from holding the key, as opposed to the first press.
    KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT code, bool was_down) : kind_(kind), code_(code), was_down_(was_down) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* value) override { return *value = kind_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* value) override { return *value = code_, S_OK; }
    // A fixed 1 means a repeat count of one with no other bit set. Whether the key was held or
    // released is told by get_PhysicalKeyStatus alone.
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) override { return *value = 1, S_OK; }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* value) override
    {
        *value = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, MapVirtualKeyW(code_, MAPVK_VK_TO_VSC), FALSE, FALSE, was_down_,
                                                  kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
                                                      kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }
    BOOL handled_ = FALSE;

private:
    COREWEBVIEW2_KEY_EVENT_KIND kind_;
    UINT code_;
    BOOL was_down_;
};

class WebView;

// Carries one request for a new window through to its decision. Without a deferral the decision is
// read as soon as the event has been raised; with one it waits until the host completes the
// deferral.
class NewWindowArgs final : public StubICoreWebView2NewWindowRequestedEventArgs {
public:
    NewWindowArgs(std::wstring uri, bool by_user) : uri_(std::move(uri)), by_user_(by_user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return (*value = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override
    {
        record("put_NewWindow");
        new_window_ = view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled_ = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = by_user_, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override;
    std::wstring uri_;
    BOOL by_user_;
    // The view the host offers for the request. If it is still null when the request is settled,
    // nothing opens.
    ComPtr<ICoreWebView2> new_window_;
    BOOL handled_ = FALSE;
    // Set by GetDeferral and read right after the event, where it decides whether the request is
    // settled at once or later.
    bool deferred_ = false;
    // Set by View::request_new_window before the event is raised, and run by the deferral's posted
    // job.
    std::function<void()> settled_;
};

// The setters log the value and store nothing, so the record is the only place where a test can
// see what the host chose.
class Settings final : public StubICoreWebView2Settings {
public:
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override
    {
        record("Settings.AreDevToolsEnabled " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override
    {
        record("Settings.IsStatusBarEnabled " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override
    {
        record("Settings.AreHostObjectsAllowed " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override
    {
        record("Settings.IsZoomControlEnabled " + std::to_string(value));
        return S_OK;
    }
};

class Environment;
class Controller;

// One page with its subscribers, address, title and resource filters. The host uses the COM
// methods; the View jobs and posted work call navigate, frame, resource and retitle on the
// runtime's thread to raise the events.
class WebView final : public StubICoreWebView2_11 {
public:
    WebView(Environment* environment, HWND window) : environment_(environment), window_(window)
    {
        settings_.Attach(new Settings);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override
    {
        return give<ICoreWebView2Settings>(settings_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = co_string(source_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        record("Navigate " + narrow(uri));
        // The job holds a reference so that the view still exists when it runs, even if the host
        // has let go by then. The address is copied too, since the caller's string need not
        // outlive this call.
        ComPtr<WebView> self(this);
        post([self, target = std::wstring(uri)] { self->navigate(target, false); });
        return S_OK;
    }
    // Only logged: no script runs, and the completion handler is not called.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override
    {
        record("ExecuteScript " + narrow(script));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return (*out = co_string(title_)) ? S_OK : E_OUTOFMEMORY; }
    // Both directions are always on offer, and GoBack and GoForward only log. A test that wants
    // the events of a history step raises them with View::step_in_history.
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override { return *value = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override { return *value = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE GoBack() override
    {
        record("GoBack");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoForward() override
    {
        record("GoForward");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        record("PostWebMessageAsJson " + narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        record("AddScriptToExecuteOnDocumentCreated");
        return S_OK;
    }
    // The filter is kept as given, and the context argument plays no part in the later match.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        record("AddWebResourceRequestedFilter " + narrow(uri));
        filters_.push_back(uri);
        return S_OK;
    }
// Each use defines the add and remove methods of one event and the list behind them. For
// NavigationStarting these are add_NavigationStarting, remove_NavigationStarting and the member
// NavigationStarting_, which is what the raising code names. As the methods are marked override, a
// wrong handler type does not compile.
#define STANDIN_EVENT(Name, Handler)                                                                   \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override     \
    {                                                                                                  \
        return Name##_.add(handler, token);                                                            \
    }                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return Name##_.remove(token); } \
    Handlers<Handler> Name##_;
    STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
    STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
    STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
#undef STANDIN_EVENT

    // The navigation sequence of the window's own document (see standin.h).
    Navigation navigate(std::wstring uri, bool by_user,
                        COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)
    {
        // All hops of one navigation share this id, so the host can match starting, loading and
        // completed events even across redirects.
        const UINT64 id = next_navigation_++;
        bool redirected = false;
        // The bound ends a circle of redirects: after 20 hops the address reached by then is
        // loaded like any other.
        for (int hop = 0; hop < 20; ++hop) {
            ComPtr<NavigationStartingArgs> args;
            // Each hop gets a fresh object, so no cancel flag carries over. Only the first hop
            // reports the requested kind: a reload that is redirected starts as RELOAD and goes on
            // as NEW_DOCUMENT.
            args.Attach(new NavigationStartingArgs(uri, id, redirected, by_user, redirected ? COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT : kind));
            NavigationStarting_.raise(static_cast<ICoreWebView2*>(this),
                                      static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.Get()));
            // source_ has not been touched yet, so the page stays where it was and the result
            // carries the old address.
            if (args->cancelled()) {
                complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
                return {true, narrow(source_)};
            }
            // An address under one of the host's filters is answered by the host itself and never
            // looked up in site. With no response the navigation fails as unreachable; with one,
            // whatever its status, the page loads.
            if (filtered(uri)) {
                const auto answer = resource(uri);
                if (!answer) {
                    complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
                    return {false, narrow(source_)};
                }
                break;
            }
            std::optional<std::wstring> next;
            std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure;
            // Holds an HTTP status, with 0 meaning that site has no such entry.
            int empty_answer = 0;
            {
                // All three lookups are made under one lock, so they see the same site even if a
                // test replaces it in between.
                std::lock_guard lock(site_mutex);
                if (auto found = site.redirects.find(narrow(uri)); found != site.redirects.end())
                    next = widen(found->second);
                if (auto found = site.failures.find(narrow(uri)); found != site.failures.end()) failure = found->second;
                if (auto found = site.empty_answers.find(narrow(uri)); found != site.empty_answers.end())
                    empty_answer = found->second;
            }
            // An address with several entries follows a fixed order: a failure wins over an empty
            // answer, and an empty answer over a redirect. A failure leaves source_ at the old
            // address.
            if (failure) {
                complete(id, false, *failure);
                return {false, narrow(source_)};
            }
            // Unlike a failure, this does move source_ to the new address, because an error page
            // takes the old document's place. An entry of 502 raises ContentLoading marked as an
            // error page, then an unsuccessful completion with status 502.
            if (empty_answer) {
                // The runtime's own error page for it, then the end.
                source_ = uri;
                ComPtr<ContentLoadingArgs> loading;
                loading.Attach(new ContentLoadingArgs(id, true));
                ContentLoading_.raise(static_cast<ICoreWebView2*>(this),
                                      static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.Get()));
                complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, empty_answer);
                return {false, narrow(source_)};
            }
            if (!next) break;
            uri = *next;
            redirected = true;
        }
        // Set before ContentLoading is raised, so a handler that asks for the source gets the new
        // address.
        source_ = uri;
        ComPtr<ContentLoadingArgs> loading;
        loading.Attach(new ContentLoadingArgs(id));
        ContentLoading_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.Get()));
        // The document's title once it is parsed (its address while it has none).
        std::wstring title = uri;
        {
            std::lock_guard lock(site_mutex);
            if (auto found = site.titles.find(narrow(uri)); found != site.titles.end()) title = widen(found->second);
        }
        // The title changes between loading and completion, so a host that reads it on completion
        // finds the new one.
        retitle(title);
        complete(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        return {false, narrow(source_)};
    }
    void retitle(const std::wstring& title)
    {
        // An unchanged title raises no event, so loading two pages with the same title one after
        // the other announces it once.
        if (title == title_) return;
        title_ = title;
        DocumentTitleChanged_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    }
    void complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status = 0)
    {
        ComPtr<NavigationCompletedArgs> args;
        // Success always reports 200, whatever was passed in. A failure reports the given status,
        // which is 0 unless the caller had one from a server.
        args.Attach(new NavigationCompletedArgs(id, success, status, success ? 200 : http_status));
        NavigationCompleted_.raise(static_cast<ICoreWebView2*>(this),
                                   static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.Get()));
    }
    // Compares only the part of a filter before its first asterisk: "abc*" matches "abcd", and "*"
    // alone matches everything. Without an asterisk find gives npos, substr keeps the whole
    // filter, and that too is used as a prefix.
    [[nodiscard]] bool filtered(const std::wstring& uri) const
    {
        for (const auto& filter : filters_) {
            const auto stem = filter.substr(0, filter.find(L'*'));
            if (uri.starts_with(stem)) return true;
        }
        return false;
    }
    // Asks the host for one resource and returns its answer, or nothing if no handler set a
    // response. It does not look at the filters; navigate does that before calling.
    std::optional<View::Resource> resource(const std::wstring& uri)
    {
        ComPtr<ResourceArgs> args;
        args.Attach(new ResourceArgs(uri));
        WebResourceRequested_.raise(static_cast<ICoreWebView2*>(this),
                                    static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.Get()));
        if (!args->response_) return std::nullopt;
        return args->response_->resource();
    }
    // Raises the one starting event of a frame and returns whether it was cancelled. Nothing is
    // loaded and source_ stays, but the id comes from the same counter as the page's own
    // navigations, so the two never share one.
    bool frame(const std::wstring& uri, bool by_user)
    {
        ComPtr<NavigationStartingArgs> args;
        args.Attach(new NavigationStartingArgs(uri, next_navigation_++, false, by_user));
        FrameNavigationStarting_.raise(static_cast<ICoreWebView2*>(this),
                                       static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.Get()));
        return args->cancelled();
    }

    Environment* environment_;
    // The host window the controller was created for; view_of finds the view by it.
    HWND window_;
    std::wstring source_ = L"about:blank";
    std::wstring title_ = L"about:blank";
    Controller* controller_ = nullptr;  // the controller holding this view, while it does
    std::vector<std::wstring> filters_;
    ComPtr<Settings> settings_;
    UINT64 next_navigation_ = 1;
};

HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** out)
{
    deferred_ = true;
    // The deferral's function keeps the arguments alive until the host completes it, which may be
    // long after the event has returned.
    ComPtr<NewWindowArgs> self(this);
    *out = new Deferral([self] {
        if (self->settled_) self->settled_();
    });
    return S_OK;
}

// Guards the list alone. Using a view found in it is left to jobs on the runtime's thread.
std::mutex views_mutex;
std::vector<WebView*> views;  // held by their controllers

class Controller final : public StubICoreWebView2Controller {
public:
    explicit Controller(WebView* view) : view_(view) { view->controller_ = this; }
    // Others may still hold the view, so its way back to this controller is cleared; press_key
    // checks for that. Removing it from the list again after Close does no harm, as there is
    // nothing left to find.
    ~Controller() override
    {
        view_->controller_ = nullptr;
        std::lock_guard lock(views_mutex);
        views.erase(std::remove(views.begin(), views.end(), view_.Get()), views.end());
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override
    {
        return give<ICoreWebView2>(view_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        record("put_IsVisible " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        record("put_Bounds top=" + std::to_string(bounds.top));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override
    {
        // Logged as a whole percentage. Adding 0.5 before cutting off the fraction evens out
        // binary rounding: 1.15 times 100 comes to just under 115 and would otherwise be logged as
        // 114.
        record("put_ZoomFactor " + std::to_string(static_cast<int>(value * 100 + 0.5)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                        EventRegistrationToken* token) override
    {
        return keys_.add(handler, token);
    }
    // From here on view_of no longer finds the view, so View calls for this window come back
    // empty-handed, even while someone still holds a reference.
    HRESULT STDMETHODCALLTYPE Close() override
    {
        record("Controller.Close");
        std::lock_guard lock(views_mutex);
        views.erase(std::remove(views.begin(), views.end(), view_.Get()), views.end());
        return S_OK;
    }

    /// AcceleratorKeyPressed for one key event: true when the host handled it.
    bool key_event(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT code, bool was_down = false)
    {
        ComPtr<KeyArgs> args;
        args.Attach(new KeyArgs(kind, code, was_down));
        keys_.raise(static_cast<ICoreWebView2Controller*>(this),
                    static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.Get()));
        return args->handled_ != FALSE;
    }

private:
    ComPtr<WebView> view_;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

class Environment final : public StubICoreWebView2Environment {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        record("CreateCoreWebView2Controller");
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        ComPtr<Environment> self(this);
        // The controller is made in a posted job, so the host gets S_OK first and the controller
        // later. The captured references keep the environment and the handler alive until then.
        post([self, parent, done] {
            ComPtr<WebView> view;
            view.Attach(new WebView(self.Get(), parent));
            ComPtr<Controller> controller;
            controller.Attach(new Controller(view.Get()));
            {
                // Listed before the handler is called, so the view can already be found while the
                // host sets it up.
                std::lock_guard lock(views_mutex);
                views.push_back(view.Get());
            }
            // The local references end with this job. A host that keeps none of its own to the
            // controller loses it here, and the destructor takes the view off the list.
            done->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    // The reason phrase is ignored, and null headers become an empty string.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override
    {
        *out = new Response(content, status, headers ? headers : L"");
        return S_OK;
    }
};

// Returns a plain pointer without a reference, or null when the window has no view yet or its
// controller was closed. Call it inside a job on the runtime's thread and do not keep the result
// beyond that job.
WebView* view_of(HWND window)
{
    std::lock_guard lock(views_mutex);
    for (WebView* view : views)
        if (view->window_ == window) return view;
    return nullptr;
}

struct Finder {
    std::wstring property;
    HWND found = nullptr;
};

BOOL CALLBACK find_labelled(HWND window, LPARAM data)
{
    auto& finder = *reinterpret_cast<Finder*>(data);
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    // The property's name already contains the label, so its mere presence is the match. The class
    // is checked as well, which rules out other kinds of window.
    if (std::wstring_view(name) == windows::WINDOW_CLASS && GetPropW(window, finder.property.c_str())) {
        finder.found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Logs what the host asked for and posts the finished environment, so the handler runs only after
// this has returned. The first argument is ignored.
HRESULT STDAPICALLTYPE create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)
{
    // The window class is registered on the first call only.
    if (!runtime_window) {
        WNDCLASSEXW runtime_class{};
        runtime_class.cbSize = sizeof runtime_class;
        runtime_class.lpfnWndProc = runtime_proc;
        runtime_class.hInstance = GetModuleHandleW(nullptr);
        runtime_class.lpszClassName = L"SolvaneStandInRuntime";
        RegisterClassExW(&runtime_class);
    }
    // Every call makes a new window, so the runtime's thread is the one that called last. Under
    // HWND_MESSAGE the window is never shown, and EnumWindows does not list it.
    runtime_window = CreateWindowExW(0, L"SolvaneStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    windows::CoString language;
    ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
    if (options) {
        options->get_Language(language.put());
        ComPtr<ICoreWebView2EnvironmentOptions> held(options);
        // If the options do not offer this interface, schemes stays null and the log entry ends
        // without any scheme.
        held.As(&schemes);
    }
    std::string registered;
    if (schemes) {
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = nullptr;
        // The caller owns both the array and a reference to each element, so every registration is
        // released in the loop and the array is freed after it.
        if (SUCCEEDED(schemes->GetCustomSchemeRegistrations(&count, &list))) {
            for (UINT32 i = 0; i < count; ++i) {
                windows::CoString name;
                BOOL secure = FALSE, authority = FALSE;
                list[i]->get_SchemeName(name.put());
                list[i]->get_TreatAsSecure(&secure);
                list[i]->get_HasAuthorityComponent(&authority);
                // Each scheme is written with its flags: one named app that is both secure and has
                // a host part is logged as app+secure+host.
                registered += " " + narrow(name.wide()) + (secure ? "+secure" : "") + (authority ? "+host" : "");
                list[i]->Release();
            }
            CoTaskMemFree(list);
        }
    }
    record("CreateEnvironment language=" + narrow(language.wide()) + " data=" +
           narrow(user_data_folder ? user_data_folder : L"") + " schemes:" + registered);
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
    post([handler] {
        ComPtr<Environment> environment;
        environment.Attach(new Environment);
        handler->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}

// Returns a copy taken under the lock, so a test can go through it while further calls are being
// logged.
std::vector<std::string> calls()
{
    std::lock_guard lock(record_mutex);
    return record_calls;
}

// Returns at once if the condition already holds, else checks again after each logged call until
// the limit. The condition runs with record_mutex held, so it must use the list it is given;
// calling calls() from it would lock the same mutex twice.
bool wait_for_call(const std::function<bool(const std::vector<std::string>&)>& condition, std::chrono::milliseconds limit)
{
    std::unique_lock lock(record_mutex);
    return record_changed.wait_for(lock, limit, [&] { return condition(record_calls); });
}

// Matching the beginning lets a test leave out details: put_Bounds finds an entry such as
// "put_Bounds top=40".
bool called(const std::vector<std::string>& list, std::string_view prefix)
{
    return std::any_of(list.begin(), list.end(), [&](const std::string& call) { return call.starts_with(prefix); });
}

// Replaces everything at once, so entries of the former site do not linger. A navigation already
// under way uses the new one from its next lookup.
void set_site(Site replacement)
{
    std::lock_guard lock(site_mutex);
    site = std::move(replacement);
}

HWND window_of(std::string_view label)
{
    Finder finder{std::wstring(windows::LABEL_PROPERTY) + L":" + widen(label)};
    EnumWindows(find_labelled, reinterpret_cast<LPARAM>(&finder));
    return finder.found;
}

// Polls until the labelled window exists and its view has been created; the window can come first,
// because the controller arrives through a posted job. A limit of zero ends before the first look.
std::optional<View> View::find(std::string_view label, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (HWND window = window_of(label); window && runtime_window) {
            bool ready = false;
            // The lookup is sent to the runtime's thread, so a result also shows that this thread
            // is handling messages.
            on_runtime_thread([&] { ready = view_of(window) != nullptr; });
            if (ready) return View(window);
        }
        // The pause keeps the polling light: a limit of one second allows about 50 looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Gives an empty string when the view is gone; the methods below likewise return their default
// value in that case.
std::string View::source() const
{
    std::string out;
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_)) out = narrow(view->source_);
    });
    return out;
}

// The navigation runs inside the sent job, so its events have all been raised when this returns.
// WebView::Navigate, the host's own way, only posts it.
Navigation View::navigate_page(const std::string& uri, bool by_user)
{
    Navigation out;
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_)) out = view->navigate(widen(uri), by_user);
    });
    return out;
}

// No history is kept here, so the test names the address to go to. The step counts as the user's
// and differs from an ordinary navigation in its kind.
Navigation View::step_in_history(const std::string& uri)
{
    Navigation out;
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_))
            out = view->navigate(widen(uri), true, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD);
    });
    return out;
}

bool View::navigate_frame(const std::string& uri, bool by_user)
{
    bool cancelled = false;
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_)) cancelled = view->frame(widen(uri), by_user);
    });
    return cancelled;
}

Navigation View::reload()
{
    Navigation out;
    on_runtime_thread([&] {
        // navigate takes the address by value, so it works on a copy while it changes source_
        // itself.
        if (WebView* view = view_of(window_)) out = view->navigate(view->source_, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    });
    return out;
}

std::optional<std::string> View::request_new_window(const std::string& uri, bool by_user)
{
    std::mutex mutex;
    std::condition_variable settled_signal;
    bool settled = false;
    HWND adopted = nullptr;
    ComPtr<NewWindowArgs> args;
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) {
            // With no view there is nothing to wait for, so the wait below has to end at once.
            settled = true;
            return;
        }
        args.Attach(new NewWindowArgs(widen(uri), by_user));
        // Runs on the runtime's thread, either at the end of this job or later from the job that
        // the deferral's Complete posts.
        auto settle = [&, view] {
            // With its new view set, the runtime loads the request there; else nothing opens.
            if (args->new_window_) {
                auto* chosen = static_cast<WebView*>(args->new_window_.Get());
                adopted = chosen->window_;
                // The load comes before the signal, so its events have been raised by the time the
                // caller gets the label.
                chosen->navigate(args->uri_, true);
            }
            (void)view;
            // Notified with the lock held: the waiting thread cannot return, and take the
            // condition variable with it, before notify_all is done.
            std::lock_guard lock(mutex);
            settled = true;
            settled_signal.notify_all();
        };
        args->settled_ = settle;
        view->NewWindowRequested_.raise(static_cast<ICoreWebView2*>(view),
                                        static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.Get()));
        // The host took no deferral, so its decision stands as soon as the handlers have returned.
        if (!args->deferred_) {
            args->settled_ = nullptr;
            settle();
        }
    });
    // The wait is on the test's thread and outside the job, which leaves the runtime's thread free
    // to create the new window and complete the deferral.
    std::unique_lock lock(mutex);
    settled_signal.wait_for(lock, std::chrono::seconds(20), [&] { return settled; });
    // No label comes back when the host offered no view, when this view is gone, or when 20
    // seconds passed without a decision.
    if (!adopted) return std::nullopt;
    // The label of the adopting window, from its property.
    std::optional<std::string> label;
    EnumPropsExW(
        adopted,
        [](HWND, LPWSTR name, HANDLE, ULONG_PTR data) -> BOOL {
            // For an atom the pointer is only a small number, and reading text through it would
            // crash.
            if (reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return TRUE;  // an atom
            const std::wstring text = name;
            const std::wstring prefix = std::wstring(windows::LABEL_PROPERTY) + L":";
            if (text.starts_with(prefix)) *reinterpret_cast<std::optional<std::string>*>(data) = narrow(text.substr(prefix.size()));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&label));
    return label;
}

// Returns the path the file was written to, or nothing if the host cancelled. The download
// finishes in the same job as the event, so a host that wants the state change has to subscribe
// while it handles DownloadStarting.
std::optional<std::wstring> View::download(const std::string& uri, const std::wstring& proposed)
{
    std::optional<std::wstring> out;
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) return;
        ComPtr<DownloadOperation> operation;
        operation.Attach(new DownloadOperation(widen(uri)));
        ComPtr<DownloadArgs> args;
        args.Attach(new DownloadArgs(operation.Get(), proposed));
        view->DownloadStarting_.raise(static_cast<ICoreWebView2*>(view),
                                      static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.Get()));
        if (args->cancel_) return;
        out = args->path_;
        operation->finish(args->path_);
    });
    return out;
}

// The test names the source address itself, so it may differ from the page the view shows.
void View::post_message(const std::string& source, const std::string& text)
{
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) return;
        ComPtr<MessageArgs> args;
        args.Attach(new MessageArgs(widen(source), widen(text)));
        view->WebMessageReceived_.raise(static_cast<ICoreWebView2*>(view),
                                        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.Get()));
    });
}

// Plays a key press from the first key-down to the release and returns whether the host took the
// first one. Whatever the host leaves goes on to the page and then to the runtime, as far as the
// page allows.
bool View::press_key(UINT code, Held held, bool page_cancels, int repeats)
{
    bool handled = false;
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view || !view->controller_) return;
        Controller* controller = view->controller_;
        // The modifiers as the input queue holds them while the key is down.
        BYTE before[256]{};
        // Keyboard state belongs to a thread, so it is read and changed inside the job, where the
        // host's handlers will ask for it. It is put back at the end.
        GetKeyboardState(before);
        BYTE state[256];
        std::copy(std::begin(before), std::end(before), state);
        // The high bit, 0x80, says that a key is down. The general and the left-hand codes are
        // both set, because a handler may ask for either.
        const auto hold = [&](int key, bool down) { state[key] = down ? 0x80 : 0; };
        hold(VK_CONTROL, held.ctrl);
        hold(VK_LCONTROL, held.ctrl);
        hold(VK_SHIFT, held.shift);
        hold(VK_LSHIFT, held.shift);
        hold(VK_MENU, held.alt);
        hold(VK_LMENU, held.alt);
        SetKeyboardState(state);
        // Windows sends Alt combinations as system keys, but not when Ctrl is held as well.
        const bool system = held.alt && !held.ctrl;
        // The bound is inclusive: repeats of 2 gives three key-downs, of which the last two say
        // that the key was down already.
        for (int press = 0; press <= repeats; ++press) {
            const bool taken = controller->key_event(system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                                            : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
                                                     code, press > 0);
            if (press == 0) handled = taken;
            if (!taken) {
                record("page keydown " + std::to_string(code) + (page_cancels ? " cancelled" : ""));
                const KeyModifiers modifiers{held.ctrl, held.shift, held.alt};
                const auto key = windows_browsing_key(code, modifiers);
                // A page that cancels the key stops both the message from its key script and the
                // runtime's own action.
                if (!page_cancels) {
                    // The document's key script answers a task later; then the runtime's own keys act.
                    ComPtr<WebView> self(view);
                    // The message is posted ahead of a possible reload, so the host receives it
                    // first. It carries the address the view shows when the job runs.
                    if (const auto message = page_key_message(code, modifiers)) {
                        post([self, text = widen(*message)] {
                            ComPtr<MessageArgs> args;
                            args.Attach(new MessageArgs(self->source_, text));
                            self->WebMessageReceived_.raise(static_cast<ICoreWebView2*>(self.Get()),
                                                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.Get()));
                        });
                    }
                    // Of the keys the runtime owns, only the two reloads start anything here; the
                    // others are just logged.
                    if (key && windows_key_owner(*key) == KeyOwner::Runtime) {
                        record("runtime key " + std::string(key_name(*key)));
                        if (*key == BrowsingKey::Reload || *key == BrowsingKey::ReloadFully)
                            post([self] { self->navigate(self->source_, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD); });
                    }
                }
            }
        }
        // A single release follows all repeats, and its result does not count. The posted jobs run
        // after the modifiers have been put back.
        controller->key_event(system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP,
                              code);
        SetKeyboardState(before);
    });
    return handled;
}

void View::set_title(const std::string& title)
{
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_)) view->retitle(widen(title));
    });
}

// Only raises the event. The view stays listed and answers further calls, so a test can watch how
// the host recovers.
void View::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
{
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) return;
        ComPtr<ProcessFailedArgs> args;
        args.Attach(new ProcessFailedArgs(kind));
        view->ProcessFailed_.raise(static_cast<ICoreWebView2*>(view),
                                   static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.Get()));
    });
}

COREWEBVIEW2_PERMISSION_STATE View::ask_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri)
{
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) return;
        ComPtr<PermissionArgs> args;
        args.Attach(new PermissionArgs(kind, widen(uri)));
        view->PermissionRequested_.raise(static_cast<ICoreWebView2*>(view),
                                         static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.Get()));
        // Read as soon as the handlers have returned, so an answer given later would not be seen.
        state = args->state_;
    });
    return state;
}

// Offers the named items to the host and returns the names left, in the host's order. The name "-"
// makes a separator. An empty result can mean that the host handled the event, removed every item
// or has no view here.
std::vector<std::string> View::context_menu(const std::vector<std::string>& offered)
{
    std::vector<std::string> shown;
    on_runtime_thread([&] {
        WebView* view = view_of(window_);
        if (!view) return;
        ComPtr<MenuArgs> args;
        args.Attach(new MenuArgs);
        for (const auto& name : offered) {
            ComPtr<ICoreWebView2ContextMenuItem> item;
            item.Attach(new MenuItem(widen(name), name == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                                              : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND));
            args->items_->items_.push_back(item);
        }
        view->ContextMenuRequested_.raise(static_cast<ICoreWebView2*>(view),
                                          static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.Get()));
        if (args->handled_) return;  // no menu at all
        // The cast relies on each remaining item being a MenuItem, the type made above.
        for (const auto& item : args->items_->items_) shown.push_back(narrow(static_cast<MenuItem*>(item.Get())->name_));
    });
    return shown;
}

// Goes straight to the host's handlers without a navigation or a look at the filters, so a test
// can also ask for addresses the filters leave out.
std::optional<View::Resource> View::request_resource(const std::string& uri)
{
    std::optional<Resource> out;
    on_runtime_thread([&] {
        if (WebView* view = view_of(window_)) out = view->resource(widen(uri));
    });
    return out;
}

}  // namespace solvane::standin
