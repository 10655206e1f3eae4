// The page processes' extension: stops a window's own request that the window named before
// it let the navigation go (see shell/request_stop.h). WebKit loads it into every page
// process, so it keeps to the minimum: no static constructors, no allocation per request,
// no library beyond what a page process has mapped already.
//
// What WebKitGTK tells here, and when (measured with 2.50):
// - The window's message sent before it answers a navigation's decision arrives before that
//   navigation's first request: both travel in order on the one connection to the process.
// - The page's `uri` follows the top frame's provisional load: it is the new address at the
//   top frame's own document request, and not at a frame's.
// - `send-request` comes for every request of the page (frames and subresources too), before
//   it is sent, with Sec-Fetch-Dest already set ("document" for the top frame, "iframe" for a
//   frame) and with the redirected response for a redirect hop.
// - A request emptied there (the signal's TRUE) commits an empty document in the window, which
//   would replace the page shown; one sent to a scheme that nothing handles fails in the page
//   process itself with nothing sent, and the page shown stays.
// - A navigation to another site stayed in the same page process (one process, one start of
//   it, for the program's and a script's navigations across sites). Should a later engine move
//   one to another process, the window's messages reach every process and a new process
//   starts with the stops named so far (request_stops.cpp).
#include <webkit2/webkit-web-extension.h>

#include <array>

#include "shell/request_stop.h"

namespace {

using solvane::MAX_REQUEST_STOPS;

struct Stop {
    guint64 page;
    char* address;  // owned
};

// The stops of this process, oldest first. Plain data: made on first use, never destroyed
// before the process ends.
std::array<Stop, MAX_REQUEST_STOPS> stops{};
std::size_t stop_count = 0;

void drop(std::size_t index)
{
    g_free(stops[index].address);
    for (std::size_t i = index + 1; i < stop_count; ++i) stops[i - 1] = stops[i];
    --stop_count;
}

void add(guint64 page, const char* address)
{
    if (!address || !*address) return;
    if (stop_count == stops.size()) drop(0);
    stops[stop_count++] = Stop{page, g_strdup(address)};
}

void forget(guint64 page)
{
    for (std::size_t i = stop_count; i-- > 0;)
        if (stops[i].page == page) drop(i);
}

void add_all(GVariant* list)
{
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE(solvane::REQUEST_STOPS_TYPE))) return;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    guint64 page = 0;
    const char* address = nullptr;
    while (g_variant_iter_next(&iter, "(t&s)", &page, &address)) add(page, address);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer)
{
    if (stop_count == 0) return FALSE;
    const char* address = webkit_uri_request_get_uri(request);
    const char* page_address = webkit_web_page_get_uri(page);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    std::array<solvane::RequestStop, MAX_REQUEST_STOPS> views{};
    for (std::size_t i = 0; i < stop_count; ++i) views[i] = {stops[i].page, stops[i].address};
    const auto match = solvane::matching_stop(
        std::span<const solvane::RequestStop>(views.data(), stop_count),
        {.page = webkit_web_page_get_id(page),
         .address = address ? address : "",
         .page_address = page_address ? page_address : "",
         .redirect = redirected != nullptr,
         .destination = destination ? destination : ""});
    if (!match) return FALSE;
    drop(*match);  // once: a later load of the address is the window's to decide again
    webkit_uri_request_set_uri(request, solvane::STOPPED_REQUEST_ADDRESS.data());
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, solvane::STOP_REQUEST_MESSAGE) == 0) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
            guint64 page = 0;
            const char* address = nullptr;
            g_variant_get(parameters, "(t&s)", &page, &address);
            add(page, address);
        }
        return TRUE;
    }
    if (g_strcmp0(name, solvane::FORGET_REQUESTS_MESSAGE) == 0) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64))
            forget(g_variant_get_uint64(parameters));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data)
{
    add_all(const_cast<GVariant*>(data));
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
