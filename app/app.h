// The program's state for one run, shared by reference by commands and hooks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/expected.h"
#include "core/json.h"
#include "core/navigation.h"
#include "core/signin.h"
#include "core/url.h"

namespace solvane {

class Shell;
class Tray;

/// Asks a cockpit for its self-description; the error is one German sentence.
using InfoFetcher = std::function<expected<DesktopInfo, std::string>(const Url& cockpit_address)>;

/// The one slot for a browser sign-in that waits for its return link.
struct SignInSlot {
    std::mutex mutex;
    std::optional<PendingSignIn> pending;
};

/// The state shared for the whole run, created before any window; nothing of it is stored.
struct SharedState {
    SharedAllowed allowed;
    SignInSlot sign_in;
};

/// Fills the buffer from the system's cryptographic random source; false on failure.
using RandomSource = std::function<bool(std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out)>;
/// The monotonic clock.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

/// The application handle: the shell and the shared state of this run.
struct App {
    App(Shell& shell_ref, SharedState& state_ref);
    Shell& shell;
    SharedState& state;
    InfoFetcher fetch_info;
    RandomSource random;
    Clock now;
    /// The tray icon, once the startup hook has built it.
    std::shared_ptr<Tray> tray;
};

}  // namespace solvane
