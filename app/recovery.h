// Pages that could not be shown, and getting them back: the program's own page in place
// of the web view's error page, retries by themselves while such a page (or the setup
// page's offline step) is shown, and a window whose drawing process ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/signin.h"
#include "core/url.h"
#include "shell/shell.h"

namespace solvane {

struct App;

/// How often a page that could not be loaded is tried again while it is shown.
inline constexpr std::chrono::milliseconds RETRY_INTERVAL{30'000};
/// A window whose drawing process ended reloads by itself only if the one before ended longer ago than this.
inline constexpr std::chrono::seconds CRASH_CALM{60};
/// The built-in page that stands in for a page that could not be shown.
inline constexpr std::string_view TROUBLE_PAGE = "stoerung.html";
/// What a built-in page hears when the program tries again for it.
inline constexpr std::string_view RETRY_SCRIPT = "document.dispatchEvent(new CustomEvent(\"solvane:erneut\"));";

/// What the recovery knows during one run. Reached from the event-loop thread (windows' policy,
/// timer, network changes) and from commands on worker threads; one lock, held briefly.
struct RecoveryState {
    std::mutex mutex;
    /// Windows (by label) that show the trouble page for an address they could not load,
    /// with that address in log form: one failure episode each.
    std::map<std::string, std::string, std::less<>> unreachable;
    /// Windows (by label) in an episode of connections that were not secure, with the
    /// address in log form: logged once per episode.
    std::map<std::string, std::string, std::less<>> insecure;
    /// The main window shows the setup page's offline step, and the message it shows.
    std::optional<std::string> offline_message;
    /// When each window's drawing process last ended.
    std::map<std::string, SignInClock::time_point, std::less<>> last_crash;
    /// The repeating retry timer while anything waits for the network; 0 when none runs.
    std::uint64_t timer = 0;
};

/// At start: network changes make every waiting page try again at once.
void start_recovery(App& app);
/// Tries again everything that waits for the network (timer tick, network change).
void retry_now(App& app);

/// A window's page could not be loaded: the trouble page for an http(s) address, absent for any other.
[[nodiscard]] std::optional<Url> on_load_failed(App& app, std::string_view label, const Url& url, LoadFailure failure);
/// A window's display ended: the page again, or the trouble page when the last crash was recent.
[[nodiscard]] std::optional<Url> on_display_ended(App& app, std::string_view label, const Url& url);
/// Heard of every page load: a window that loads its address again ends its episode.
void note_page_load(App& app, std::string_view label, PageLoad event, const Url& url);
/// Whether the usual navigation or page-load line of this window is left out: the quiet
/// retries of an episode (the trouble page and the address it waits for) write nothing.
[[nodiscard]] bool is_quiet_retry(App& app, std::string_view label, const Url& url, bool loaded);
/// `resume` answered: with a message, the offline step is shown; without one, it is not.
/// True when the message is the one the step shows already.
bool note_offline_step(App& app, const std::optional<std::string>& message);

}  // namespace solvane
