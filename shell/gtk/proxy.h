// The desktop's proxy settings are read through GIO's default proxy resolver, by the web
// view's network process and, in this process, by the info request (libsoup asks it), both
// on threads other than the main one.
#pragma once

namespace solvane::gtk {

/// Called on the main thread before any other thread looks up proxies: makes GIO's file
/// system layer (and with it loads GIO's modules) here. GLib 2.74 can deadlock when one thread
/// makes that layer while another makes a GIO default that needs it (the desktop's proxy
/// resolver reading its settings from a file).
void prepare_proxy_lookups();

}  // namespace solvane::gtk
