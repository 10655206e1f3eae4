// Stopping a window's own request before it leaves, in the page process.
//
// Where a web view cannot say, before a navigation's first request, whether the window or a
// frame inside its page navigates, the window lets the navigation go (a frame may show the
// address) and names its address here: "if the window itself requests this, stop it". The
// page process's extension sees every request of the page just before it is sent and stops
// the one that is the window's own document for that address; a frame's load of it goes on.
// The decision stays with the window: this only carries out what it named, once.
//
// Header-only, on string views: the page process's extension uses it without the C++
// library's heavier parts, and the unit tests check the rule as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace solvane {

/// A window's request to stop: the web view's page and the address exactly as the web
/// view's navigation named it.
struct RequestStop {
    std::uint64_t page = 0;
    std::string_view address;
};

/// A request that a page is about to send.
struct OutgoingRequest {
    std::uint64_t page = 0;
    std::string_view address;
    /// The address of the document the page's top frame is loading (or shows).
    std::string_view page_address;
    /// A redirect hop (decided before its request by the window itself).
    bool redirect = false;
    /// Its Sec-Fetch-Dest header ("document" for the window's own, "iframe" for a frame's),
    /// empty when the engine adds none.
    std::string_view destination;
};

/// The messages between the window and the page processes: stop (page, address), forget
/// every stop of a page, and the stops a new page process starts with.
inline constexpr const char* STOP_REQUEST_MESSAGE = "window-request.stop";        // (ts)
inline constexpr const char* FORGET_REQUESTS_MESSAGE = "window-request.forget";   // t
inline constexpr const char* REQUEST_STOPS_TYPE = "a(ts)";
/// A stopped request goes nowhere instead: a scheme nothing handles, so the load fails in
/// the page process itself, the page shown stays and no error page is asked for.
inline constexpr std::string_view STOPPED_REQUEST_ADDRESS = "x-stopped-request:";
/// At most this many stops are kept per page process; the oldest goes first.
inline constexpr std::size_t MAX_REQUEST_STOPS = 16;

/// An address without its fragment: the fragment never leaves with a request.
[[nodiscard]] constexpr std::string_view without_fragment(std::string_view address)
{
    return address.substr(0, address.find('#'));
}

/// Which stop, if any, `request` matches: the top frame's own document request (no redirect
/// hop, no frame's or subresource's destination) for exactly the address a stop of its page
/// names. Anything else goes ahead: a frame's load, an image, a redirect hop, another page.
[[nodiscard]] constexpr std::optional<std::size_t> matching_stop(std::span<const RequestStop> stops,
                                                                 const OutgoingRequest& request)
{
    if (request.redirect) return std::nullopt;
    if (!request.destination.empty() && request.destination != "document") return std::nullopt;
    const std::string_view address = without_fragment(request.address);
    if (address.empty() || address != without_fragment(request.page_address)) return std::nullopt;
    for (std::size_t i = 0; i < stops.size(); ++i)
        if (stops[i].page == request.page && without_fragment(stops[i].address) == address) return i;
    return std::nullopt;
}

/// Whether a failed load is one stopped here (its address is the stopped-request address).
[[nodiscard]] constexpr bool is_stopped_request(std::string_view failed_address)
{
    return failed_address.starts_with(STOPPED_REQUEST_ADDRESS);
}

}  // namespace solvane
