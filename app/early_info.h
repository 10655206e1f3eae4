// The stored cockpit's info request, started the moment the program starts, in
// parallel with the toolkit, the web engine and the setup page. Its answer serves the
// first resume of the run only; "Erneut versuchen", a reload and every later command
// ask the cockpit themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/cockpit_info.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/url.h"

namespace solvane {

struct App;

/// The outcome of one info request.
using InfoAnswer = expected<DesktopInfo, InfoError>;

class EarlyInfo {
public:
    using Clock = std::chrono::steady_clock;
    using Fetch = std::function<InfoAnswer(const Url& cockpit_address)>;
    using Now = std::function<Clock::time_point()>;

    /// An answer that has waited longer than this when it is asked for is not used.
    static constexpr std::chrono::seconds MAX_AGE{10};

    /// Asks the cockpit that `stored_text` names, on a thread of its own; null when the
    /// text is no cockpit address (then the first resume finds out for itself).
    [[nodiscard]] static std::shared_ptr<EarlyInfo> start(std::string_view stored_text, Fetch fetch,
                                                          Now now = Clock::now);
    /// The same, run by the caller's own thread runner (tests run it at once or hold it back).
    [[nodiscard]] static std::shared_ptr<EarlyInfo> start_with(std::string_view stored_text, Fetch fetch, Now now,
                                                               const std::function<void(std::function<void()>)>& run);

    /// For the run's first resume, and only for it: the answer for this address, waiting while
    /// the request still runs; absent for every later call, another address or an answer
    /// older than MAX_AGE.
    [[nodiscard]] std::optional<InfoAnswer> take_for_resume(const Url& address);
    /// For opening the cockpit before the setup page asks: the answer when it arrives within
    /// `patience`, is fresh, names a cockpit this program is new enough for, and no resume has
    /// had it. Then it counts as the first resume's; otherwise nothing is taken (an offline or
    /// update answer is left for the page, which shows its step).
    [[nodiscard]] std::optional<DesktopInfo> take_if_it_opens(const Url& address,
                                                              std::chrono::milliseconds patience = {});

    /// The host of the cockpit asked.
    [[nodiscard]] std::string host() const { return std::string(address_.host()); }

    explicit EarlyInfo(Url address, Now now);

private:
    void answer(InfoAnswer answer);
    [[nodiscard]] bool usable_locked(const Url& address) const;

    const Url address_;
    const Now now_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<InfoAnswer> answer_;
    Clock::time_point answered_at_{};
    bool taken_ = false;
};

/// How long the main window, just built and its page process starting, waits for the early
/// answer before it leaves the first step to the setup page. The window is not on screen yet
/// and the page process takes longer than this to come up, so the wait costs nothing seen;
/// the setup page's round trip, which it spares, costs more.
inline constexpr std::chrono::milliseconds EARLY_OPEN_PATIENCE{250};

/// Opens the stored cockpit at once when the early answer is there (or arrives within
/// EARLY_OPEN_PATIENCE) and lets it open: the same log line and the same steps as the first
/// resume, without the setup page's round trip. True when the main window is on its way to
/// the cockpit.
bool open_stored_cockpit_early(App& app);

}  // namespace solvane
