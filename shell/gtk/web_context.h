// The process's one web context: data folders, the built-in file scheme, the
// sandbox and the settings every view shares.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/shell.h"

namespace solvane::gtk {

/// The web context and the settings every web view of the process shares.
struct WebEngine {
    GRef<WebKitWebContext> context;
    GRef<WebKitSettings> settings;
    /// The page processes load the extension that stops a window's own requests.
    bool stops_requests = false;
};

/// Sets up the web context before any web process starts. `config` must outlive it.
[[nodiscard]] expected<WebEngine, std::string> make_web_engine(const ShellConfig& config);

}  // namespace solvane::gtk
