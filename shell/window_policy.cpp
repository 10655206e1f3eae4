// The defaults of a window's policy, and the two steps every shell takes with it: the rules
// its navigation tracker asks, and what a verdict says besides its step.
#include <utility>

#include "shell/shell.h"

namespace solvane {

// These bodies answer for a shell that overrides nothing: navigation and frames are allowed, while
// notifications, new windows and downloads are refused.
Decision WindowPolicy::classify(const Url&) { return Decision::Allow; }
bool WindowPolicy::frame_may_load(const Url&) { return true; }
std::optional<Url> WindowPolicy::local_address(const Url&) { return std::nullopt; }
bool WindowPolicy::history_step(const Url&, const Url&) { return true; }
bool WindowPolicy::may_notify(const Url&) { return false; }
bool WindowPolicy::navigation(const Url&, Initiator) { return true; }
void WindowPolicy::page_load(PageLoad, const Url&) {}
std::optional<Url> WindowPolicy::load_failed(const Url&, LoadFailure) { return std::nullopt; }
std::optional<Url> WindowPolicy::display_ended(const Url&) { return std::nullopt; }
std::optional<WindowSpec> WindowPolicy::new_window(const Url&, const WindowFeatures&) { return std::nullopt; }
std::optional<std::filesystem::path> WindowPolicy::download_requested(const Url&, const std::filesystem::path&,
                                                                      DownloadCause)
{
    return std::nullopt;
}
void WindowPolicy::download_finished(const Url&, const std::optional<std::filesystem::path>&, bool) {}
// Both views are copied into owned strings, so the result stays valid after the caller's text is
// gone.
NotificationText WindowPolicy::notification_text(const Url&, std::string_view title, std::string_view body)
{
    return NotificationText{std::string(title), std::string(body)};
}
void WindowPolicy::notification_clicked() {}
std::optional<int> WindowPolicy::zoom(ZoomStep, int) { return std::nullopt; }
std::optional<std::vector<ContextMenuEntry>> WindowPolicy::context_menu(const std::vector<ContextMenuEntry>&)
{
    return std::nullopt;
}
std::optional<std::string> WindowPolicy::title(std::string_view) { return std::nullopt; }
void WindowPolicy::quit() {}

// Each policy lambda holds its own copy of the shared pointer, so the policy lives as long as the
// rules do. A null policy is replaced by the defaults above, which spares the lambdas a null
// check. An own page is recognised by its scheme alone; host and path play no part.
NavigationRules navigation_rules_of(std::shared_ptr<WindowPolicy> policy, const BuiltInOrigin& built_in)
{
    if (!policy) policy = std::make_shared<WindowPolicy>();
    return NavigationRules{
        .classify = [policy](const Url& url) { return policy->classify(url); },
        .frame_may_load = [policy](const Url& url) { return policy->frame_may_load(url); },
        .local_address = [policy](const Url& url) { return policy->local_address(url); },
        .is_own_page = [scheme = built_in.scheme](const Url& url) { return url.scheme() == scheme; },
        .history_step = [policy](const Url& current, const Url& target) {
            return policy->history_step(current, target);
        },
    };
}

// Puts an open verdict to the policy and passes the answer to the tracker, whose new verdict
// replaces the old one. Other steps go through unchanged.
Verdict settle(NavigationTracker& tracker, WindowPolicy& policy, Verdict verdict)
{
    if (verdict.step == Step::Ask || verdict.step == Step::HandOver) {
        bool allowed = false;
        try {
            // A verdict without an address counts as refused, and the policy is not asked.
            allowed = verdict.address && policy.navigation(*verdict.address, verdict.initiator);
        } catch (...) {
            allowed = false;  // fail closed
        }
        // Outside the try block, so the tracker hears a refusal or an exception as well as a yes.
        verdict = tracker.answered(allowed);
    }
    // Comes last because the report and page must be those of the final verdict. An exception from
    // page_load reaches the caller.
    if (verdict.report && verdict.page) policy.page_load(*verdict.report, *verdict.page);
    return verdict;
}

}  // namespace solvane
