#include "shell/navigation_tracker.h"

#include <utility>

#include "shell/shell.h"

namespace solvane {
namespace {

bool same(const std::optional<Url>& a, const Url& b) { return a && a->href() == b.href(); }

Verdict verdict_of(Step step, std::optional<Url> address = std::nullopt, Initiator initiator = Initiator::Page)
{
    Verdict verdict;
    verdict.step = step;
    verdict.address = std::move(address);
    verdict.initiator = initiator;
    return verdict;
}
Verdict go() { return verdict_of(Step::Go); }
Verdict refuse() { return verdict_of(Step::Refuse); }

bool is_web(const Url& url) { return url.scheme() == "https" || url.scheme() == "http"; }

}  // namespace

NavigationTracker::NavigationTracker(NavigationRules rules, bool discard_without_page)
    : rules_(std::move(rules)), discard_without_page_(discard_without_page)
{
}

Verdict NavigationTracker::program_load(const Url& url, std::optional<Url> stands_for,
                                        std::optional<LoadFailure> failure)
{
    Url target = url;
    if (rules_.local_address)
        if (auto local = rules_.local_address(url)) target = std::move(*local);
    program_load_ = target;
    program_stands_for_ = std::move(stands_for);
    program_failure_ = program_stands_for_ ? failure : std::nullopt;
    return verdict_of(Step::Go, target, Initiator::Program);
}

bool NavigationTracker::is_decided(const Url& url) const { return same(decided_, url); }

void NavigationTracker::let_go(const Url& url, Initiator initiator)
{
    constexpr std::size_t kept = 16;  // frames of a busy page; only the last ones can start the window's load
    if (let_go_.size() >= kept) let_go_.erase(let_go_.begin());
    let_go_.emplace_back(url, initiator);
}

Verdict NavigationTracker::ask(Asking phase, const Url& url, Initiator initiator, std::optional<LoadFailure> failure)
{
    question_ = Question{phase, url, initiator, failure};
    return verdict_of(phase == Asking::HandOver ? Step::HandOver : Step::Ask, url, initiator);
}

Verdict NavigationTracker::nothing_shown(Verdict verdict)
{
    // Before the window has a page, nothing but the window itself navigates: an extra window
    // whose first navigation shows nothing goes unseen.
    if (discard_without_page_ && !has_page_ && !discarding_) {
        discarding_ = true;
        verdict.discard_window = true;
    }
    return verdict;
}

Verdict NavigationTracker::navigation(const NavigationStart& start)
{
    const Url& url = start.url;
    // A hop of a window's load that was stopped at its start is not followed.
    if (start.redirect && start.scope != FrameScope::Frame && current_ && current_->handed_over && !current_->committed)
        return refuse();
    if (!start.redirect && same(program_load_, url)) {
        program_load_.reset();
        return ask(Asking::Navigation, url, Initiator::Program);
    }
    // The program's own pages: only the program loads them (a reload of the one shown is
    // the same document again; the page a failure stands for tries its address instead).
    if (rules_.is_own_page && rules_.is_own_page(url)) {
        if (start.kind == NavigationKind::Reload && start.scope != FrameScope::Frame && same(shown_, url)) {
            if (stands_for_) {
                auto verdict = program_load(*stands_for_);
                verdict.step = Step::LoadInstead;
                return verdict;
            }
            decided_ = url;  // the document shown, again
            let_go(url, start.initiator);
            return go();
        }
        return nothing_shown(refuse());
    }
    if (rules_.local_address) {
        if (const auto local = rules_.local_address(url)) {
            // The built-in host name: a click of the user's in the window, never a page's
            // script, a redirect or a frame (and never a request to that name).
            const bool click = start.initiator == Initiator::User && start.kind == NavigationKind::Link &&
                               start.scope != FrameScope::Frame && !start.redirect;
            if (!click) return nothing_shown(refuse());
            auto verdict = program_load(*local);
            verdict.step = Step::LoadInstead;
            return verdict;
        }
    }
    if (start.kind == NavigationKind::History && start.scope != FrameScope::Frame) {
        // One rule for every step back or forward, whoever asks; never handed elsewhere.
        if (!start.redirect && !may_step(url)) return nothing_shown(refuse());
        if (start.scope == FrameScope::Window) return ask(Asking::Navigation, url, start.initiator);
        let_go(url, start.initiator);
        return go();
    }
    const auto may_frame = [&] { return !rules_.frame_may_load || rules_.frame_may_load(url); };
    const Decision decision = rules_.classify ? rules_.classify(url) : Decision::Allow;
    switch (start.scope) {
    case FrameScope::Frame:
        if (may_frame()) return go();
        // A user's click in a frame on a mail or telephone link still reaches its program.
        if (start.initiator == Initiator::User && !start.redirect && decision != Decision::Allow)
            return ask(Asking::HandOver, url, start.initiator);
        return refuse();
    case FrameScope::Window:
        if (decision == Decision::Allow) return ask(Asking::Navigation, url, start.initiator);
        return ask(Asking::HandOver, url, start.initiator);
    case FrameScope::Unknown:
        break;
    }
    return decide_unknown(start, decision);
}

// The web view cannot say whether the window or a frame inside its page navigates.
Verdict NavigationTracker::decide_unknown(const NavigationStart& start, Decision decision)
{
    const Url& url = start.url;
    if (decision == Decision::Allow) {
        // Fine for the window and for a frame; the window's hook hears of it at its response.
        let_go(url, start.initiator);
        return go();
    }
    if (start.redirect) {
        // While the window's own load is under way, a hop to an address the window would not
        // show is refused before its request; when that load then ends, the hook hears of
        // the hop. (A frame of the page being left loses its hop: it goes with the page.)
        if (current_ && !current_->error_page && !current_->committed) {
            current_->refused_hop = url;
            return refuse();
        }
        const bool may_frame = !rules_.frame_may_load || rules_.frame_may_load(url);
        if (decision == Decision::OpenOutside && may_frame && is_web(url)) return go();
        return refuse();
    }
    if (start.initiator != Initiator::Page) {
        // A gesture of the user's (or the program): the window's, decided before its request.
        return ask(Asking::HandOver, url, start.initiator);
    }
    // A page's script, or a frame's own load, without a gesture.
    if (start.kind == NavigationKind::Form) return refuse();  // no form leaves for elsewhere unasked
    const bool may_frame = !rules_.frame_may_load || rules_.frame_may_load(url);
    // The cockpit's sign-in page, or another site in https, may be a frame's own content:
    // it goes; the window's own request for it is stopped before it leaves where the shell
    // can, and the window's load of it is stopped the moment it starts in any case. Never another
    // site on the host of the page shown, whose cookies would go along.
    const auto as_frame = [&] {
        let_go(url, start.initiator);
        Verdict verdict = go();
        verdict.stop_if_window = true;  // the window's own request for it never leaves, where the shell can stop it
        return verdict;
    };
    if (decision == Decision::SignIn && may_frame) return as_frame();
    if (decision == Decision::OpenOutside && url.scheme() == "https" && may_frame &&
        !(shown_ && shown_->has_host() && shown_->host() == url.host()))
        return as_frame();
    return nothing_shown(refuse());
}

Verdict NavigationTracker::load_started(const Url& url)
{
    // Which navigation this load is: the one let go for this very address, else the last one
    // let go before it (a web view that does not name the address at the start of a load).
    std::optional<std::pair<Url, Initiator>> chosen;
    for (const auto& candidate : let_go_)
        if (candidate.first.href() == url.href()) chosen = candidate;
    if (!chosen && !let_go_.empty()) chosen = let_go_.back();
    let_go_.clear();
    Attempt attempt(chosen ? chosen->first : url);
    attempt.initiator = chosen ? chosen->second : Initiator::Page;
    attempt.error_page = std::exchange(error_page_next_, false);
    const Url started = attempt.url;
    if (program_stands_for_ && is_decided(started)) {
        attempt.stands_for = std::exchange(program_stands_for_, std::nullopt);
        attempt.failure = std::exchange(program_failure_, std::nullopt);
    }
    const Initiator initiator = attempt.initiator;
    const bool error_page = attempt.error_page;
    current_ = std::move(attempt);
    if (error_page || is_decided(started)) return go();
    // Now known to be the window's: an address it would not show goes no further.
    if (rules_.is_own_page && rules_.is_own_page(started) && !same(shown_, started)) {
        current_->handed_over = true;
        return nothing_shown(refuse());
    }
    if (!chosen) return go();  // nothing to tell it by: settled at its response
    const Decision decision = rules_.classify ? rules_.classify(started) : Decision::Allow;
    if (decision == Decision::Allow) return go();
    current_->handed_over = true;
    return ask(Asking::HandOver, started, initiator);
}

void NavigationTracker::redirected(const Url& url)
{
    if (current_) current_->url = url;
}

Verdict NavigationTracker::settle_response()
{
    const Url url = current_ ? current_->url : *decided_;
    Verdict verdict = go();
    verdict.report = PageLoad::Started;
    verdict.page = url;
    if (current_ && current_->gateway_failed) verdict.step = Step::Refuse;  // the failure that follows shows our page
    return verdict;
}

Verdict NavigationTracker::response(const Url& url, FrameScope scope, bool empty_gateway_error)
{
    if (scope != FrameScope::Window) return !rules_.frame_may_load || rules_.frame_may_load(url) ? go() : refuse();
    if (!current_) current_.emplace(url);
    current_->url = url;
    current_->responded = true;
    current_->gateway_failed = empty_gateway_error;
    if (is_decided(url)) return settle_response();
    return ask(Asking::Response, url, current_->initiator);
}

Verdict NavigationTracker::committed(const Url& url)
{
    if (!current_) current_.emplace(url);
    Attempt& attempt = *current_;
    // No page puts the program's own scheme in the window but the program.
    const bool own = rules_.is_own_page && rules_.is_own_page(url);
    if (own && !is_decided(url) && !attempt.error_page && !same(shown_, url)) return nothing_shown(refuse());
    const bool settled_here = !attempt.responded && !attempt.error_page;
    if (settled_here && !is_decided(url)) return ask(Asking::Commit, url, attempt.initiator);
    attempt.committed = true;
    has_page_ = true;
    shown_ = url;
    stands_for_ = attempt.stands_for;
    standing_failure_ = attempt.failure;
    Verdict verdict = go();
    if (settled_here) {
        attempt.committed_without_response = true;
        verdict.report = PageLoad::Started;
        verdict.page = url;
    }
    return verdict;
}

Verdict NavigationTracker::failure_verdict(const Url& url, LoadFailure failure)
{
    Verdict verdict = verdict_of(Step::Failure, url);
    verdict.failure = failure;
    if (current_ && !current_->responded) {
        verdict.report = PageLoad::Started;  // the failure is the window's load: it did start
        verdict.page = url;
    }
    return verdict;
}

Verdict NavigationTracker::failed(const Url& url, FailureKind kind)
{
    if (!current_) current_.emplace(url);
    Attempt& attempt = *current_;
    attempt.failed = true;
    if (attempt.gateway_failed) return failure_verdict(url, LoadFailure::Gateway);
    if (attempt.handed_over) return refuse();  // stopped here on purpose: the hook has heard of it
    if (kind == FailureKind::Cancelled || kind == FailureKind::Download) {
        if (attempt.refused_hop) {
            // The window's own redirect hop was refused before its request: the hook hears of it now.
            const Url hop = *std::exchange(attempt.refused_hop, std::nullopt);
            return ask(Asking::HandOver, hop, attempt.initiator);
        }
        if (kind == FailureKind::Cancelled) return nothing_shown(refuse());
        return refuse();
    }
    const LoadFailure failure = kind == FailureKind::Insecure ? LoadFailure::Insecure : LoadFailure::Unreachable;
    if (!attempt.responded && !is_decided(url))
        return ask(Asking::Failure, url, attempt.initiator, failure);  // settled at its failure
    return failure_verdict(url, failure);
}

Verdict NavigationTracker::answered(bool allowed)
{
    if (!question_) return refuse();
    const Question question = *std::exchange(question_, std::nullopt);
    if (question.phase == Asking::HandOver || !allowed) {
        Verdict verdict = refuse();
        return nothing_shown(verdict);
    }
    decided_ = question.url;
    switch (question.phase) {
    case Asking::Navigation:
        let_go(question.url, question.initiator);
        return go();
    case Asking::Response:
        return settle_response();
    case Asking::Commit:
        return committed(question.url);
    case Asking::Failure:
        return failure_verdict(question.url, question.failure.value_or(LoadFailure::Unreachable));
    case Asking::HandOver:
        break;
    }
    return refuse();
}

Verdict NavigationTracker::download_started()
{
    // The first page turned out to be a file: the download carries on without the window.
    return nothing_shown(go());
}

Verdict NavigationTracker::finished(bool secure)
{
    Verdict verdict = go();
    if (current_) {
        const Attempt& attempt = *current_;
        const bool ours = (attempt.responded || attempt.committed_without_response) && !attempt.error_page;
        // An https page counts as loaded only with a certificate that passed.
        if (ours && !attempt.failed && secure && shown_) {
            verdict.report = PageLoad::Finished;
            verdict.page = shown_;
        }
    }
    current_.reset();
    decided_.reset();
    return verdict;
}

std::optional<Url> NavigationTracker::reload_target() const { return stands_for_ ? stands_for_ : shown_; }

bool NavigationTracker::reload_by_program() const { return stands_for_.has_value(); }

bool NavigationTracker::may_step(const Url& target) const
{
    const auto& from = stands_for_ ? stands_for_ : shown_;
    if (!from) return false;
    return !rules_.history_step || rules_.history_step(*from, target);
}

}  // namespace solvane
