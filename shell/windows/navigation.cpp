// A window's navigations on the Edge web view: the runtime's events translated into the
// navigation tracker's events, and its verdicts applied. What the runtime tells, and when,
// for one load of the window's own document (main frame):
// - NavigationStarting: before the request, for the window's own document only, and again
//   before every redirect hop with the same NavigationId (`IsRedirected`); `IsUserInitiated`
//   is a real gesture; `NavigationKind` tells a reload and a step in the history. A cancel
//   ends the navigation with NavigationCompleted (OPERATION_CANCELED).
// - FrameNavigationStarting: the same for a frame inside the page; nothing else of a frame
//   reaches these handlers.
// - ContentLoading: the response is being shown (`IsErrorPage` for the runtime's own error
//   page); the response and the commit at once.
// - NavigationCompleted: the end, `IsSuccess` or a `WebErrorStatus` (a certificate the
//   runtime refused never shows a page), and the HTTP status where the runtime has one.
// So, unlike WebKitGTK, the runtime always says whether the window or a frame navigates,
// before the request: every window-level step is decided at its start. The tracker decides;
// nothing here keeps a record of a load beyond the runtime's id of the one under way.
#include <algorithm>

#include "shell/windows/com_callback.h"
#include "shell/windows/handles.h"
#include "shell/windows/web_window.h"

namespace solvane::windows {
namespace {

std::optional<Url> url_of(const CoString& text) { return parse_url(narrow(text.wide())); }

NavigationKind kind_of(ICoreWebView2NavigationStartingEventArgs* args, bool by_user)
{
    ComPtr<ICoreWebView2NavigationStartingEventArgs> held(args);
    ComPtr<ICoreWebView2NavigationStartingEventArgs3> kinded;
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    if (SUCCEEDED(held.As(&kinded))) kinded->get_NavigationKind(&kind);
    switch (kind) {
    case COREWEBVIEW2_NAVIGATION_KIND_RELOAD: return NavigationKind::Reload;
    case COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD: return NavigationKind::History;
    default: return by_user ? NavigationKind::Link : NavigationKind::Other;  // the runtime tells no form apart
    }
}

NavigationStart start_of(ICoreWebView2NavigationStartingEventArgs* args, const Url& url, FrameScope scope)
{
    BOOL redirected = FALSE, by_user = FALSE;
    args->get_IsRedirected(&redirected);
    args->get_IsUserInitiated(&by_user);
    NavigationStart start{.url = url};
    start.initiator = by_user ? Initiator::User : Initiator::Page;
    start.scope = scope;
    start.kind = kind_of(args, by_user != FALSE);
    start.redirect = redirected != FALSE;
    return start;
}

enum class Ending { Loaded, Cancelled, Unreachable, Gateway, Insecure };

Ending ending_of(COREWEBVIEW2_WEB_ERROR_STATUS status)
{
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        return Ending::Insecure;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        return Ending::Unreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
        return Ending::Cancelled;
    default:
        return Ending::Loaded;  // an error the server answered with a page of its own
    }
}

// The site's gateway answered for it with an error status and nothing to show (the runtime
// then shows its own error page, so no content of the site's arrived): the site is away.
bool gateway_answer(ICoreWebView2NavigationCompletedEventArgs* args)
{
    ComPtr<ICoreWebView2NavigationCompletedEventArgs> held(args);
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> with_status;
    int status = 0;
    if (FAILED(held.As(&with_status)) || FAILED(with_status->get_HttpStatusCode(&status))) return false;
    return status == 502 || status == 503 || status == 504;
}

}  // namespace

Verdict WebWindow::settle(Verdict verdict)
{
    const auto policy = policy_;  // a copy: the policy may close its own window
    verdict = solvane::settle(tracker_, *policy, std::move(verdict));
    if (verdict.discard_window) discard_unseen();
    return verdict;
}

void WebWindow::load(const Url& url, std::optional<Url> stands_for, std::optional<LoadFailure> failure)
{
    const Verdict verdict = tracker_.program_load(url, std::move(stands_for), failure);
    if (verdict.address) navigate_view(verdict.address->href());
}

void WebWindow::load(const std::string& uri)
{
    if (const auto url = parse_url(uri)) load(*url);
}

void WebWindow::navigate_view(const std::string& uri)
{
    if (!view_) {
        waiting_load_ = uri;
        return;
    }
    view_->Navigate(widen(uri).c_str());
}

void WebWindow::show_instead(const Url& url, std::optional<Url> stands_for, std::optional<LoadFailure> failure)
{
    // Later, not from inside the runtime's handler.
    (void)shell_.loop.post([weak = shell_.weak_from_this(), id = id_, url, stands_for, failure] {
        if (auto shell = weak.lock())
            if (WebWindow* window = shell->find(id)) window->load(url, stands_for, failure);
    });
}

void WebWindow::discard_unseen()
{
    if (!spec_.discard_without_page || tracker_.has_page() || discarding_) return;
    discarding_ = true;
    shell_.close_later(id_);
}

HRESULT WebWindow::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    try {
        CoString uri;
        UINT64 navigation = 0;
        args->get_Uri(uri.put());
        args->get_NavigationId(&navigation);
        const auto url = url_of(uri);
        if (!url) {
            args->put_Cancel(TRUE);
            discard_unseen();
            return S_OK;
        }
        const NavigationStart start = start_of(args, *url, FrameScope::Window);
        if (start.initiator == Initiator::User && !start.redirect) gesture();
        const Verdict verdict = settle(tracker_.navigation(start));
        if (verdict.step == Step::Go) {
            if (start.redirect) {
                tracker_.redirected(*url);
            } else if (settle(tracker_.load_started(*url)).step != Step::Go) {
                args->put_Cancel(TRUE);
                return S_OK;
            }
            // This navigation is the window's load now; one still under way is superseded.
            loading_ = navigation;
            loading_url_ = *url;
            content_seen_ = false;
            download_in_load_ = false;
            return S_OK;
        }
        args->put_Cancel(TRUE);
        // The program's own page in its place (a built-in page for a click on its host name, the
        // address a failure's page stands for); the tracker has taken it as the program's load.
        if (verdict.step == Step::LoadInstead && verdict.address) {
            (void)shell_.loop.post([weak = shell_.weak_from_this(), id = id_, target = verdict.address->href()] {
                if (auto shell = weak.lock())
                    if (WebWindow* window = shell->find(id)) window->navigate_view(target);
            });
        }
    } catch (...) {
        args->put_Cancel(TRUE);  // fail closed
    }
    return S_OK;
}

HRESULT WebWindow::on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    try {
        CoString uri;
        args->get_Uri(uri.put());
        const auto url = url_of(uri);
        if (!url) {
            args->put_Cancel(TRUE);
            return S_OK;
        }
        const NavigationStart start = start_of(args, *url, FrameScope::Frame);
        if (start.initiator == Initiator::User && !start.redirect) gesture();
        // A frame refused is refused silently; only a user's own click on a mail or telephone
        // link in a frame reaches its program (the hook hears of it).
        if (settle(tracker_.navigation(start)).step != Step::Go) args->put_Cancel(TRUE);
    } catch (...) {
        args->put_Cancel(TRUE);
    }
    return S_OK;
}

HRESULT WebWindow::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args)
{
    BOOL error_page = FALSE;
    UINT64 navigation = 0;
    args->get_IsErrorPage(&error_page);
    args->get_NavigationId(&navigation);
    if (error_page || navigation != loading_ || !loading_url_) return S_OK;
    content_seen_ = true;
    const Url url = *loading_url_;
    if (settle(tracker_.response(url, FrameScope::Window)).step == Step::Go &&
        settle(tracker_.committed(url)).step == Step::Go) {
        // A window opened for a page shows once its first page arrives.
        if (!revealed_ && spec_.discard_without_page && spec_.visible) show();
        revealed_ = true;
        return S_OK;
    }
    // Shown without anyone's leave: it goes at once, and the page shown before comes back.
    if (view_) view_->Stop();
    if (const auto& shown = tracker_.shown(); shown && shown->href() != url.href())
        show_instead(*shown, tracker_.stands_for(), tracker_.standing_failure());
    return S_OK;
}

HRESULT WebWindow::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args)
{
    BOOL success = FALSE;
    UINT64 navigation = 0;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_IsSuccess(&success);
    args->get_NavigationId(&navigation);
    args->get_WebErrorStatus(&status);
    // A navigation the window refused, or one superseded by a newer one: nothing of the window's.
    if (navigation != loading_ || !loading_url_) return S_OK;
    const Url url = *std::exchange(loading_url_, std::nullopt);
    loading_ = 0;
    const bool content = std::exchange(content_seen_, false);
    const bool download = std::exchange(download_in_load_, false);
    if (!success && !content && download) {
        // The response is saved as a file instead: no page, and no failure either.
        (void)settle(tracker_.failed(url, FailureKind::Download));
        (void)settle(tracker_.finished(false));
        return S_OK;
    }
    Ending ending = success ? Ending::Loaded : ending_of(status);
    if (!success && !content && ending == Ending::Loaded && gateway_answer(args)) ending = Ending::Gateway;
    switch (ending) {
    case Ending::Loaded:
        // The runtime never shows a page whose certificate it refused: what completes is secure.
        if (!content) {
            (void)settle(tracker_.response(url, FrameScope::Window));
            (void)settle(tracker_.committed(url));
        }
        (void)settle(tracker_.finished(true));
        return S_OK;
    case Ending::Cancelled:
        (void)settle(tracker_.failed(url, FailureKind::Cancelled));
        (void)settle(tracker_.finished(false));
        return S_OK;
    case Ending::Gateway:
        (void)settle(tracker_.response(url, FrameScope::Window, true));
        break;
    case Ending::Unreachable:
    case Ending::Insecure:
        break;
    }
    const Verdict verdict =
        settle(tracker_.failed(url, ending == Ending::Insecure ? FailureKind::Insecure : FailureKind::Unreachable));
    (void)settle(tracker_.finished(false));
    if (verdict.step != Step::Failure || !verdict.address || !verdict.failure) return S_OK;
    // The program's own page in place of the runtime's; it stands for the address that failed.
    const auto policy = policy_;
    if (const auto instead = policy->load_failed(*verdict.address, *verdict.failure))
        show_instead(*instead, verdict.address, verdict.failure);
    return S_OK;
}

HRESULT WebWindow::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // The process that drew the page is gone (a frame's process or a hang is the page's own).
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
    const auto shown = tracker_.reload_target();
    if (!shown) return S_OK;
    const auto policy = policy_;
    if (const auto next = policy->display_ended(*shown)) {
        if (next->href() == shown->href())
            show_instead(*next);
        else
            show_instead(*next, shown, std::nullopt);  // the program's page stands for the page shown
    }
    return S_OK;
}

bool WebWindow::new_window_wanted(const Url& url, bool by_user) const
{
    // Without the user's gesture, only for an address the window would show itself: a page's
    // script (or a frame's) opens no browser, mail program or sign-in.
    const NavigationRules& rules = tracker_.rules();
    return by_user || !rules.classify || rules.classify(url) == Decision::Allow;
}

}  // namespace solvane::windows
