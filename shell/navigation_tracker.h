// One window's loads, as the web view reports them, and what becomes of each: the one
// place that decides whether a request may leave, whether the navigation hook hears of
// an address, and what the page-load hook is told. Toolkit-free: the GTK shell and the
// WebView2 shell translate their web view's signals into these events and apply the
// verdicts; neither keeps navigation bookkeeping of its own.
//
// Events, in the order a web view raises them for one load attempt:
//
//   navigation(start)     before the first request of a navigation, in the window or in a
//                         frame inside its page; again before every redirect hop
//                         (`start.redirect`). WebKitGTK: decide-policy (navigation action),
//                         frame unknown. WebView2: NavigationStarting (the window itself,
//                         IsRedirected, IsUserInitiated) and FrameNavigationStarting (a frame).
//   load_started(url)     the window's own document began loading (WebKitGTK: load-changed
//                         STARTED, whose address is still the page shown, so the tracker takes
//                         the navigation let go last; WebView2: right after NavigationStarting
//                         went ahead, with the address). The
//                         first moment the web view says it is the window and not a frame:
//                         a load let go without knowing that is settled here.
//   redirected(url)       the window's own load followed a redirect (load-changed REDIRECTED).
//   response(...)         a response arrived, before its body is shown; `scope` says whether
//                         it is the window's own document (WebKitGTK: decide-policy response,
//                         is_main_frame_main_resource). Frames' responses may come too.
//   committed(url)        the window shows a new document (load-changed COMMITTED, also for
//                         one restored from the history cache without any response).
//   failed(url, kind)     the window's own load ended without a page (load-failed).
//   finished(secure)      the window's own load is over (load-changed FINISHED); `secure`:
//                         an https page whose certificate passed, or no https page at all.
//
// Verdicts: go ahead, refuse silently, ask the navigation hook (it logs and acts: the
// browser, the sign-in, a refusal; the load goes ahead only when it allows it), or load
// the program's own page (a built-in page, or the page for a failure). Each verdict also
// says whether an extra window that never showed a page should go, and what the page-load
// hook hears.
//
// Rules held here, whatever the web view:
// - A request for an address that the window would hand elsewhere (another site, the
//   sign-in, plain http, mail, telephone) never leaves when it is known to be the window's
//   or asked for by the user's gesture: the hook hears of it first. A page's script
//   without a gesture never reaches the hook from a frame; where the web view cannot say
//   whether the window or a frame navigates, such a request in https (another site, the
//   sign-in page) goes ahead, since frames may show it, with `stop_if_window`: the shell has
//   the window's own request for it stopped before it leaves where it can (WebKitGTK: the page
//   process's extension, shell/request_stop.h); else that one request may leave. As soon as
//   the web view names it the window's load, it is stopped and the hook hears of it (the
//   cockpit's own script sends an expired session to the sign-in), before any redirect is
//   followed or anything shown.
//   One to plain http, mail or telephone is refused, and a form is never sent.
// - A redirect hop of the window's own load to an address the window would not show is
//   refused before its request; the hook then hears of the hop's address.
// - The built-in pages: only the program loads them, or the user's click maps a link to
//   their host name; never a page's script, a redirect or a frame.
// - Back and forward: one rule (`history_step`), whoever asks.
// - The program's own page for a failure stands for the address that failed: a reload
//   tries that address again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/navigation_decision.h"
#include "core/url.h"

namespace solvane {

enum class PageLoad;
enum class LoadFailure;

/// Who started a navigation.
enum class Initiator {
    Program,  // the program asked the window to load an address
    User,     // a real gesture of the user (a click, a key, a form sent by hand)
    Page,     // a page's script, a frame's own load, a refresh: anything without a gesture
};

/// Where a navigation happens, as far as the web view says.
enum class FrameScope { Window, Frame, Unknown };

/// What kind of navigation the web view reports.
enum class NavigationKind { Other, Link, Form, History, Reload };

/// A navigation about to send its request (or a redirect hop about to follow).
struct NavigationStart {
    Url url;
    Initiator initiator = Initiator::Page;
    FrameScope scope = FrameScope::Unknown;
    NavigationKind kind = NavigationKind::Other;
    bool redirect = false;
};

/// How a window's own load ended without a page.
enum class FailureKind {
    Cancelled,  // stopped on purpose: by the user, a newer navigation, a refusal of ours
    Download,   // the response is saved as a file instead
    Unreachable,
    Insecure,
};

enum class Step {
    Go,           // let the request (or the response, the commit) go ahead
    Refuse,       // cancel it silently
    Ask,          // ask the navigation hook with `address`: it goes ahead only if the hook allows
    HandOver,     // cancel it, then ask the navigation hook with `address` (it acts on it)
    LoadInstead,  // cancel it; the program loads `address` in the window instead (a built-in
                  // page for a click on its host name, the address a failure's page stands for)
    Failure,      // handled: ask the load-failed hook for the page to show for `address`
                  // and `failure` (none: the web view's own error page, see error_page_follows)
};

struct Verdict {
    Step step = Step::Refuse;
    /// Ask / HandOver: the address for the hook; LoadInstead: the address to load;
    /// Failure: the address that could not be shown.
    std::optional<Url> address;
    Initiator initiator = Initiator::Page;
    std::optional<LoadFailure> failure;
    /// Go, for a navigation let go as possibly a frame's own: the window's own request for
    /// it is to be stopped before it leaves, where the web view lets the shell do that (its
    /// start still comes and is handed over as `load_started` says).
    bool stop_if_window = false;
    /// An extra window that never showed a page goes, unseen.
    bool discard_window = false;
    /// What the page-load hook hears now, for `page` (its address).
    std::optional<PageLoad> report;
    std::optional<Url> page;
};

/// Side-effect-free questions the tracker asks about addresses.
struct NavigationRules {
    /// What the window would do with the address (the navigation policy's decision).
    std::function<Decision(const Url&)> classify;
    /// Whether a frame inside a page may load the address.
    std::function<bool(const Url&)> frame_may_load;
    /// The built-in page an address on the built-in host stands for (any spelling), or absent.
    std::function<std::optional<Url>(const Url&)> local_address;
    /// Whether the address is one of the program's own pages (the built-in scheme).
    std::function<bool(const Url&)> is_own_page;
    /// Whether the user may step back or forward from `current` to `target`.
    std::function<bool(const Url& current, const Url& target)> history_step;
};

/// One window's navigations. Not thread-safe: fed from the window's event-loop thread.
class NavigationTracker {
public:
    NavigationTracker(NavigationRules rules, bool discard_without_page);

    /// The program loads an address in the window: Go with the address to hand the web
    /// view (an address on the built-in host mapped to the built-in page), whose navigation
    /// then comes back as an Ask. `stands_for`: the address that a program's own page is
    /// shown for after a failure (`failure`).
    [[nodiscard]] Verdict program_load(const Url& url, std::optional<Url> stands_for = std::nullopt,
                                       std::optional<LoadFailure> failure = std::nullopt);
    [[nodiscard]] Verdict navigation(const NavigationStart& start);
    /// Go, or HandOver / Refuse: stop the load at once (it was let go as possibly a frame's).
    [[nodiscard]] Verdict load_started(const Url& url);
    void redirected(const Url& url);
    /// `empty_gateway_error`: a 502/503/504 without a body, which counts as the site being away (`LoadFailure::Gateway`).
    [[nodiscard]] Verdict response(const Url& url, FrameScope scope, bool empty_gateway_error = false);
    [[nodiscard]] Verdict committed(const Url& url);
    [[nodiscard]] Verdict failed(const Url& url, FailureKind kind);
    [[nodiscard]] Verdict finished(bool secure);

    /// The navigation hook's answer to the last Ask or HandOver: the final verdict.
    /// For Ask, the page-load report applies only when the hook allowed.
    [[nodiscard]] Verdict answered(bool allowed);
    /// A Failure verdict found no page of the program's: the web view shows its own error
    /// page next, which is no load of the window's.
    void error_page_follows() { error_page_next_ = true; }
    /// The window's first load turned out to be a download.
    [[nodiscard]] Verdict download_started();

    /// The address a reload should load: the address the program's own page stands for,
    /// else the page shown; absent when nothing is shown.
    [[nodiscard]] std::optional<Url> reload_target() const;
    /// Whether a reload must be a program load (`reload_target`) rather than the web view's own.
    [[nodiscard]] bool reload_by_program() const;
    /// Whether back/forward from the page shown to `target` may go ahead.
    [[nodiscard]] bool may_step(const Url& target) const;

    /// The address the window shows (its last commit), and what the program's own page
    /// stands for while one is shown.
    [[nodiscard]] const std::optional<Url>& shown() const { return shown_; }
    [[nodiscard]] const std::optional<Url>& stands_for() const { return stands_for_; }
    [[nodiscard]] std::optional<LoadFailure> standing_failure() const { return standing_failure_; }
    [[nodiscard]] bool has_page() const { return has_page_; }
    [[nodiscard]] const NavigationRules& rules() const { return rules_; }

private:
    // The window's own load under way, from its start to its end.
    struct Attempt {
        explicit Attempt(Url address) : url(std::move(address)) {}
        Url url;  // the address as now (after redirect hops)
        Initiator initiator = Initiator::Page;
        bool responded = false;
        bool committed_without_response = false;
        bool committed = false;  // its document is shown: no redirect of it can follow
        bool failed = false;
        bool error_page = false;     // the web view's own error page after a failure
        bool gateway_failed = false;
        bool handed_over = false;  // stopped at its start: the hook has heard of it
        std::optional<Url> refused_hop;  // a redirect hop refused before its request
        std::optional<Url> stands_for;   // a program's own page for a failure
        std::optional<LoadFailure> failure;
    };
    // What the hook is being asked about (Ask, HandOver).
    enum class Asking { Navigation, HandOver, Response, Commit, Failure };
    struct Question {
        Asking phase;
        Url url;
        Initiator initiator;
        std::optional<LoadFailure> failure;
    };

    [[nodiscard]] Verdict decide_unknown(const NavigationStart& start, Decision decision);
    [[nodiscard]] Verdict ask(Asking phase, const Url& url, Initiator initiator,
                              std::optional<LoadFailure> failure = std::nullopt);
    [[nodiscard]] Verdict nothing_shown(Verdict verdict);
    [[nodiscard]] Verdict settle_response();
    [[nodiscard]] Verdict failure_verdict(const Url& url, LoadFailure failure);
    [[nodiscard]] bool is_decided(const Url& url) const;
    void let_go(const Url& url, Initiator initiator);

    NavigationRules rules_;
    bool discard_without_page_;
    bool has_page_ = false;
    bool discarding_ = false;
    // The program's own next load, until the web view asks about it.
    std::optional<Url> program_load_;
    std::optional<Url> program_stands_for_;
    std::optional<LoadFailure> program_failure_;
    // The window-level address the hook has passed in the current load.
    std::optional<Url> decided_;
    // Navigations let go (not redirect hops) since the window's last load started, with who
    // asked: the window's next load is one of them. Where the web view does not say at the
    // start which address its window loads, it is the last one let go before that start.
    std::vector<std::pair<Url, Initiator>> let_go_;
    std::optional<Attempt> current_;
    std::optional<Question> question_;
    // A failure's own page is shown next: the web view's error page after it is no load of ours.
    bool error_page_next_ = false;
    std::optional<Url> shown_;
    std::optional<Url> stands_for_;
    std::optional<LoadFailure> standing_failure_;
};

}  // namespace solvane
