// The desktop's proxy settings are read through GIO's default proxy resolver, by the web
// view's network process and, in this process, by the info request (libsoup asks it), both
// on threads other than the main one.
#pragma once

namespace solvane::gtk {

/// Called on the main thread before any other thread looks up proxies: makes here the GIO
/// defaults that the desktop's proxy resolver needs while it is made (GIO's file system layer,
/// which loads GIO's modules, and the settings backend). GLib 2.74 deadlocks when two threads
/// make such defaults at once: the resolver is made under GIO's module lock and then waits for
/// the settings backend, whose maker holds its own once-guard while it waits for that lock.
/// The toolkit makes the settings backend on Wayland while it starts (GDK reads the desktop's
/// interface settings through GSettings), beside the early info request on its own thread.
void prepare_proxy_lookups();

}  // namespace solvane::gtk
