/*
 * Binds the handle to the caller's shell, state and log, which must outlive it, and installs
 * default services; the fetcher captures `this`, so the handle must stay in place.
 */
#include "app/app.h"

#include "app/cockpit_info.h"
#include "shell/random.h"
#include "shell/shell.h"

namespace solvane {

App::App(Shell& shell_ref, SharedState& state_ref, EventLog& log_ref)
    : shell(shell_ref),
      state(state_ref),
      log(log_ref),
      fetch_info([this](const Url& cockpit_address) { return fetch_desktop_info(cockpit_address, info_time_limit); }),
      random([](std::span<std::uint8_t, VERIFIER_RANDOM_BYTES> out) { return platform::random_bytes(out); }),
      now([] { return SignInClock::now(); })
{
}

}  // namespace solvane
