// The program's state for one run, shared by reference by commands and hooks.
#pragma once

#include <functional>
#include <string>

#include "core/expected.h"
#include "core/json.h"
#include "core/navigation.h"
#include "core/url.h"

namespace solvane {

class Shell;

/// Asks a cockpit for its self-description; the error is one German sentence.
using InfoFetcher = std::function<expected<DesktopInfo, std::string>(const Url& cockpit_address)>;

/// The application handle: the shell and the shared state of this run.
struct App {
    explicit App(Shell& shell_ref);
    Shell& shell;
    SharedAllowed allowed;
    InfoFetcher fetch_info;
};

}  // namespace solvane
