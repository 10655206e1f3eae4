// The window's side of stopping its own requests in the page processes (shell/request_stop.h):
// what it names reaches every page process before the navigation it is named for, and a page
// process started later begins with it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace solvane::gtk {

class RequestStops {
public:
    /// Hooks into the context's start of page processes; the context must outlive this.
    explicit RequestStops(WebKitWebContext* context);
    ~RequestStops();
    RequestStops(const RequestStops&) = delete;
    RequestStops& operator=(const RequestStops&) = delete;

    /// The window of `page` lets a navigation to `address` go as possibly a frame's: its own
    /// request for it is stopped. Call before the navigation's decision is answered.
    void stop(std::uint64_t page, const char* address);
    /// Whatever was named for `page` is void (its window's load has started, or the program
    /// loads an address itself).
    void forget(std::uint64_t page);

private:
    static void on_initialize(WebKitWebContext* context, gpointer data);
    void send(const char* name, GVariant* parameters);

    WebKitWebContext* context_;
    gulong handler_ = 0;
    // What a page process started now must know: the stops named and not forgotten.
    std::vector<std::pair<std::uint64_t, std::string>> named_;
};

}  // namespace solvane::gtk
