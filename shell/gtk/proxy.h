// The desktop's proxy settings, read through GIO's proxy resolver: the same resolver the
// web view's network process uses, so that other requests of the program take its routes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace solvane::gtk {

/// Called on the main thread before any other thread looks up proxies: makes here the GIO
/// defaults that the desktop's proxy resolver needs while it is made (GIO's file system layer,
/// which loads GIO's modules, and the settings backend). GLib 2.74 deadlocks when two threads
/// make such defaults at once: the resolver is made under GIO's module lock and then waits for
/// the settings backend, whose maker holds its own once-guard while it waits for that lock.
/// The toolkit makes the settings backend on Wayland while it starts (GDK reads the desktop's
/// interface settings through GSettings), beside the early info request on its own thread.
void prepare_proxy_lookups();

/// The proxy URIs the default GProxyResolver names for `uri`, in order ("direct://" for
/// none); absent when it fails or gives no answer within `time_limit`. Any thread.
[[nodiscard]] std::optional<std::vector<std::string>> resolve_proxies(const std::string& uri,
                                                                      std::chrono::milliseconds time_limit);

}  // namespace solvane::gtk
