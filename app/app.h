// The program's state for one run, shared by reference by commands and the windows' policy.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app/browsing.h"
#include "app/cockpit_info.h"
#include "app/event_log.h"
#include "app/recovery.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/navigation.h"
#include "core/notifications.h"
#include "core/preset.h"
#include "core/signin.h"
#include "core/url.h"

namespace solvane {

class Shell;
class Tray;
class EarlyInfo;

/// Asks a cockpit for its self-description.
using InfoFetcher = std::function<expected<DesktopInfo, InfoError>(const Url& cockpit_address)>;

/// The one slot for a browser sign-in that waits for its return link.
struct SignInSlot {
    std::mutex mutex;
    std::optional<PendingSignIn> pending;
    /// The window whose note says that the sign-in runs in the browser.
    std::optional<std::string> note_window;
};

/// The business whose cockpit is open, kept from its info record for the run.
struct BusinessSlot {
    std::mutex mutex;
    std::optional<Business> business;
};

/// The state shared for the whole run, created before any window; nothing of it is stored.
/// How often a page may, without a gesture of the user, hand its window over (to the browser,
/// the mail program, the sign-in): at most once in this time per window.
inline constexpr std::chrono::seconds UNASKED_HAND_OVER_CALM{5};

/// The last hand-over each window (by label) made without a gesture of the user, and whether
/// the refusals after it were logged. Reached from the event-loop thread.
struct UnaskedHandOvers {
    struct Last {
        SignInClock::time_point when;
        bool refusal_logged = false;
    };
    std::mutex mutex;
    std::map<std::string, Last, std::less<>> last;
};

struct SharedState {
    SharedAllowed allowed;
    SignInSlot sign_in;
    BusinessSlot business;
};

/// Fills the buffer from the system's cryptographic random source; false on failure.
using RandomSource = std::function<bool(std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out)>;
/// The monotonic clock.
using Clock = std::function<SignInClock::time_point()>;

/// The application handle: the shell, the shared state and the services of this run.
/// Tests inject their own log, time limit, fetcher, random source and clock.
struct App {
    App(Shell& shell_ref, SharedState& state_ref, EventLog& log_ref);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell;
    SharedState& state;
    /// Where the event log lines of this run go.
    EventLog& log;
    /// The time limit of one info request (the default fetcher reads it at each call).
    std::chrono::milliseconds info_time_limit = INFO_TIME_LIMIT;
    InfoFetcher fetch_info;
    RandomSource random;
    Clock now;
    /// The number in the label of the next extra window: from 1, never reused in a run.
    std::atomic<unsigned> next_extra_window{1};
    /// The tray icon, once the startup hook has built it.
    std::shared_ptr<Tray> tray;
    /// The stored cockpit's info request started with the program, for the first resume; may be null.
    std::shared_ptr<EarlyInfo> early_info;
    /// "Cockpit … wird geöffnet" of a cockpit the startup hook opened early: the log writes it
    /// after "Programm bereit", where a start's readers look for it.
    std::optional<std::string> opening_line;
    /// The zoom of each window label, kept in its own file.
    ZoomMemory zoom;
    /// Pages that wait for the network, and how often they try again.
    RecoveryState recovery;
    std::chrono::milliseconds retry_interval = RETRY_INTERVAL;
    /// The notice that the program lives on in the tray has been shown in this run.
    std::atomic<bool> background_notice_shown{false};
    /// The administrator's preset, read once at the start; empty without one.
    Preset preset;
    /// Why the preset on this computer was not used, for the start's log line; absent when it was
    /// read or there is none.
    std::optional<std::string> preset_ignored;
    /// Pages that hand their window over without the user's gesture are held to a pace.
    UnaskedHandOvers unasked;
    /// When a saved download was last shown in the file manager (event-loop thread only).
    std::optional<SignInClock::time_point> last_reveal;
};

}  // namespace solvane
