#include "app/app.h"

#include "app/cockpit_info.h"
#include "app/signin.h"
#include "shell/shell.h"

namespace solvane {

App::App(Shell& shell_ref, SharedState& state_ref)
    : shell(shell_ref),
      state(state_ref),
      fetch_info(fetch_desktop_info),
      random(system_random),
      now([] { return std::chrono::steady_clock::now(); })
{
}

}  // namespace solvane
