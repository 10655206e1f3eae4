// The desktop's proxy settings, read through GIO's proxy resolver: the same resolver the
// web view's network process uses, so that other requests of the program take its routes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace solvane::gtk {

/// Called on the main thread before any other thread looks up proxies: makes GIO's file
/// system layer (and with it loads GIO's modules) here. GLib 2.74 can deadlock when one thread
/// makes that layer while another makes a GIO default that needs it (the desktop's proxy
/// resolver reading its settings from a file).
void prepare_proxy_lookups();

/// The proxy URIs the default GProxyResolver names for `uri`, in order ("direct://" for
/// none); absent when it fails or gives no answer within `time_limit`. Any thread.
[[nodiscard]] std::optional<std::vector<std::string>> resolve_proxies(const std::string& uri,
                                                                      std::chrono::milliseconds time_limit);

}  // namespace solvane::gtk
