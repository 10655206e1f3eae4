// A window's navigations on WebKitGTK: WebKit's signals translated into the navigation
// tracker's events, and its verdicts applied. What WebKit tells, and when:
// - decide-policy (navigation action): before the first request of every navigation, in
//   the window and in every frame alike (which one is not said), and again before each
//   redirect hop (`is_redirect`); `is_user_gesture` tells a real gesture from a page's
//   script (a script's element.click() is reported as a link click, but never as a gesture).
// - load-changed: the window's own document only: STARTED, REDIRECTED, COMMITTED, FINISHED.
// - decide-policy (response): `is_main_frame_main_resource` tells the window's own
//   document from a frame's, once the response is there.
// - load-failed and load-failed-with-tls-errors: the window's own document only.
// - A navigation let go as possibly a frame's, to an address the window would not show: the
//   page process's extension stops the window's own request for it (request_stops.h); its
//   load still starts, is handed over there and fails at the stopped-request address.
// The tracker decides; nothing here keeps a record of a load.
#include <libsoup/soup.h>

#include "shell/gtk/downloads.h"
#include "shell/gtk/shell_state.h"
#include "shell/request_stop.h"

namespace solvane::gtk {
namespace {

struct DiscardCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t id;
};

struct LoadCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t id;
    Url url;
    std::optional<Url> stands_for;
    std::optional<LoadFailure> failure;
};

gboolean load_later(gpointer data)
{
    const auto* call = static_cast<LoadCall*>(data);
    try {
        if (auto shell = call->shell.lock())
            if (WindowRecord* window = shell->find(call->id)) window->load(call->url, call->stands_for, call->failure);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

gboolean stop_if_still_loading(gpointer data)
{
    const auto* call = static_cast<DiscardCall*>(data);
    try {
        if (auto shell = call->shell.lock())
            if (WindowRecord* window = shell->find(call->id)) window->stop_unless_stopped();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

gboolean discard_window(gpointer data)
{
    const auto* call = static_cast<DiscardCall*>(data);
    try {
        if (auto shell = call->shell.lock()) shell->close_window(call->id);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// A gateway that answers 502, 503 or 504 with nothing in the body has no page to show:
// the site behind it is away, as if nothing had answered.
bool is_empty_gateway_error(WebKitURIResponse* response)
{
    if (!response) return false;
    const guint status = webkit_uri_response_get_status_code(response);
    if (status != 502 && status != 503 && status != 504) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    return headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
           soup_message_headers_get_content_length(headers) == 0;
}

// A load stopped on purpose (by the program, the user, a newer navigation, a refusal of
// ours, a download), as against one that failed and gets an error page.
bool is_stopped(const GError* error)
{
    return error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
}

std::optional<Url> url_of(const char* uri) { return parse_url(uri ? uri : ""); }

NavigationKind kind_of(WebKitNavigationAction* action)
{
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::Form;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::History;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::Reload;
    default: return NavigationKind::Other;
    }
}

}  // namespace

void WindowRecord::load(const Url& url, std::optional<Url> stands_for, std::optional<LoadFailure> failure)
{
    // What the page was told to stop never stands in the way of the program's own load.
    forget_stops();
    const Verdict verdict = tracker_.program_load(url, std::move(stands_for), failure);
    if (verdict.address) webkit_web_view_load_uri(view_.get(), verdict.address->href().c_str());
}

void WindowRecord::load(const std::string& uri)
{
    if (const auto url = url_of(uri.c_str())) load(*url);
}

void WindowRecord::adopt_load(const Url& url)
{
    // The policy answered with a window for this address: it is the program that loads it,
    // as if it had asked itself (a page's script alone still loads no page of the program's).
    (void)tracker_.program_load(url);
}

void WindowRecord::reload()
{
    // The program's own page for a failure tries the address it stands for.
    if (tracker_.reload_by_program()) {
        if (const auto target = tracker_.reload_target()) load(*target);
        return;
    }
    webkit_web_view_reload(view_.get());
}

Verdict WindowRecord::settle(Verdict verdict)
{
    const auto policy = policy_;  // a copy: the policy may close its own window
    verdict = solvane::settle(tracker_, *policy, std::move(verdict));
    if (verdict.discard_window) discard_unseen();
    return verdict;
}

void WindowRecord::apply(WebKitPolicyDecision* decision, const Verdict& verdict)
{
    switch (verdict.step) {
    case Step::Go:
        webkit_policy_decision_use(decision);
        return;
    case Step::LoadInstead:
        webkit_policy_decision_ignore(decision);
        if (verdict.address) webkit_web_view_load_uri(view_.get(), verdict.address->href().c_str());
        return;
    default:
        webkit_policy_decision_ignore(decision);
        return;
    }
}

void WindowRecord::decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action)
{
    const auto url = url_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!url) {
        webkit_policy_decision_ignore(decision);
        if (!tracker_.has_page()) discard_unseen();
        return;
    }
    NavigationStart start{.url = *url};
    start.initiator = webkit_navigation_action_is_user_gesture(action) ? Initiator::User : Initiator::Page;
    start.scope = FrameScope::Unknown;  // WebKitGTK does not say before the request
    start.kind = kind_of(action);
    start.redirect = webkit_navigation_action_is_redirect(action);
    const Verdict verdict = settle(tracker_.navigation(start));
    if (verdict.step == Step::Go && verdict.stop_if_window && shell_.request_stops) {
        // Let go as possibly a frame's: the page process stops the window's own request for
        // it, told before the answer below lets the navigation go on.
        shell_.request_stops->stop(webkit_web_view_get_page_id(view_.get()),
                                   webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        stop_named_ = true;
    }
    apply(decision, verdict);
}

void WindowRecord::stop_unless_stopped()
{
    // The page process has failed the load by now where it stopped its request; a stop of the
    // view would also break off what the page's frames still load.
    if (!std::exchange(stop_pending_, false)) return;
    webkit_web_view_stop_loading(view_.get());
}

void WindowRecord::forget_stops()
{
    if (shell_.request_stops && view_) shell_.request_stops->forget(webkit_web_view_get_page_id(view_.get()));
}

// A response the view cannot show, or one the server marks as an attachment, is saved.
bool WindowRecord::wants_download(WebKitResponsePolicyDecision* decision) const
{
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    GText owned(disposition);
    return g_ascii_strcasecmp(owned.get(), "attachment") == 0;
}

void WindowRecord::decide_response(WebKitPolicyDecision* decision)
{
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const auto url = url_of(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
    if (!url) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    const bool window = webkit_response_policy_decision_is_main_frame_main_resource(response);
    const bool gateway = window && is_empty_gateway_error(webkit_response_policy_decision_get_response(response));
    const Verdict verdict =
        settle(tracker_.response(*url, window ? FrameScope::Window : FrameScope::Frame, gateway));
    if (verdict.step != Step::Go)
        webkit_policy_decision_ignore(decision);
    else if (wants_download(response)) {
        // The window's own page turned out to be a file: that download may go on without a key press.
        if (window) {
            page_response_downloads(view_.get());
            response_downloads_ = true;
        }
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
}

void WindowRecord::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decide_navigation(decision, webkit_navigation_policy_decision_get_navigation_action(
                                        WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        return;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // Let it through to `create`, where the window's policy decides. Without the user's
        // gesture, only for an address the window would show itself: a page's script (or a
        // frame's) opens no browser, mail program or sign-in.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto url = url_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        const bool unasked = !webkit_navigation_action_is_user_gesture(action);
        const NavigationRules& rules = tracker_.rules();
        if (url && (!unasked || (rules.classify && rules.classify(*url) == Decision::Allow)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decide_response(decision);
        return;
    default:
        webkit_policy_decision_ignore(decision);  // a kind this code does not know
        return;
    }
}

void WindowRecord::on_load_changed(WebKitLoadEvent event)
{
    const auto url = url_of(webkit_web_view_get_uri(view_.get()));
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        response_downloads_ = false;
        // The first word that a load is the window's own (WebKit still names the page shown
        // here, or nothing): one let go as possibly a frame's, to an address the window would
        // not show, goes no further.
        stop_pending_ = false;
        if (settle(tracker_.load_started(url ? *url : *parse_url("about:blank"))).step != Step::Go) {
            if (std::exchange(stop_named_, false)) {
                // Named to the page process: it fails this load itself, with nothing sent; the
                // view is stopped only if that has not come by the time the pending signals are through.
                stop_pending_ = true;
                auto* call = new DiscardCall{shell_.weak_from_this(), id_};
                g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, stop_if_still_loading, call,
                                [](gpointer data) { delete static_cast<DiscardCall*>(data); });
            } else {
                webkit_web_view_stop_loading(view_.get());
            }
        }
        stop_named_ = false;
        // This load's first request has been stopped or sent by now: what was named for it is void.
        forget_stops();
        break;
    case WEBKIT_LOAD_REDIRECTED:
        if (url) tracker_.redirected(*url);
        break;
    case WEBKIT_LOAD_COMMITTED: {
        page_committed();
        if (!url) break;
        const Verdict verdict = settle(tracker_.committed(*url));
        if (verdict.step != Step::Go) {
            // Shown without anyone's leave (a page from the history cache the window would not
            // load now, the program's own scheme): it goes at once.
            webkit_web_view_stop_loading(view_.get());
            if (const auto& shown = tracker_.shown(); shown && shown->href() != url->href())
                show_instead(*shown, tracker_.stands_for(), tracker_.standing_failure());
        }
        reveal_now();
        break;
    }
    case WEBKIT_LOAD_FINISHED: {
        // An https page counts as loaded only with a certificate that passed.
        bool secure = true;
        if (url && url->scheme() == "https") {
            GTlsCertificate* certificate = nullptr;
            GTlsCertificateFlags errors{};
            secure = webkit_web_view_get_tls_info(view_.get(), &certificate, &errors) && errors == 0;
        }
        (void)settle(tracker_.finished(secure));
        shell_.windows_changed();  // a hidden page that finished loading settles before memory is given back
        break;
    }
    default:
        break;
    }
}

bool WindowRecord::on_load_failed(const char* uri, GError* error)
{
    const bool insecure = std::exchange(tls_failure_reported_, false);
    // The load that turned into a download ends here, before WebKit has handed over the download
    // (later still when the machine is busy): that is no stop, and a window without a page must
    // not be discarded before then, for the download goes with its view.
    const bool downloads =
        std::exchange(response_downloads_, false) &&
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // The page process stopped the window's own request (it goes to an address nothing serves).
    const bool stopped_request = uri && is_stopped_request(uri);
    stop_pending_ = false;  // the load is over: nothing is left to stop
    auto url = url_of(uri);
    if (!url && stopped_request) url = parse_url("about:blank");  // the window's load is the tracker's to name
    if (!url) return false;
    FailureKind kind = insecure ? FailureKind::Insecure : FailureKind::Unreachable;
    if ((is_stopped(error) || stopped_request) && !insecure)
        kind = downloads ? FailureKind::Download : FailureKind::Cancelled;
    const Verdict verdict = settle(tracker_.failed(*url, kind));
    if (verdict.step == Step::Failure && verdict.address && verdict.failure) {
        const auto policy = policy_;
        if (const auto instead = policy->load_failed(*verdict.address, *verdict.failure)) {
            // The program's own page in place of the engine's; it stands for the address.
            show_instead(*instead, verdict.address, verdict.failure);
            reveal_now();
            return true;
        }
        tracker_.error_page_follows();  // WebKit's error page, as for any page that cannot be loaded
        reveal_now();
        return false;
    }
    reveal_now();
    // Stopped on purpose: WebKit shows nothing (but for a request the page process stopped,
    // whose failure it would explain). Handed elsewhere: no error page either.
    return kind != FailureKind::Cancelled || stopped_request;
}

void WindowRecord::show_instead(const Url& url, std::optional<Url> stands_for, std::optional<LoadFailure> failure)
{
    auto* call = new LoadCall{shell_.weak_from_this(), id_, url, std::move(stands_for), failure};
    g_idle_add_full(G_PRIORITY_DEFAULT, load_later, call, [](gpointer data) { delete static_cast<LoadCall*>(data); });
}

void WindowRecord::on_web_process_terminated(WebKitWebProcessTerminationReason reason)
{
    // Ended by the program itself (to free memory, say): it loads again when it wants to.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const auto shown = tracker_.reload_target();
    if (!shown) return;
    const auto policy = policy_;
    if (const auto next = policy->display_ended(*shown)) {
        if (next->href() == shown->href())
            show_instead(*next);
        else
            show_instead(*next, shown, std::nullopt);  // the program's page stands for the page shown
    }
}

void WindowRecord::on_download_started() { (void)settle(tracker_.download_started()); }

bool WindowRecord::may_step(const Url& target) const { return tracker_.may_step(target); }

void WindowRecord::discard_unseen()
{
    if (!discard_without_page_ || tracker_.has_page() || discarding_) return;
    discarding_ = true;
    // Later, not from inside WebKit's signal: the view goes with the window.
    auto* call = new DiscardCall{shell_.weak_from_this(), id_};
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, discard_window, call,
                    [](gpointer data) { delete static_cast<DiscardCall*>(data); });
}

}  // namespace solvane::gtk
