#include "shell/gtk/request_stops.h"

#include "shell/request_stop.h"

namespace solvane::gtk {

RequestStops::RequestStops(WebKitWebContext* context) : context_(context)
{
    handler_ = g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize), this);
}

RequestStops::~RequestStops()
{
    if (handler_) g_signal_handler_disconnect(context_, handler_);
}

void RequestStops::on_initialize(WebKitWebContext* context, gpointer data)
{
    try {
        const auto& self = *static_cast<RequestStops*>(data);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE(REQUEST_STOPS_TYPE));
        for (const auto& [page, address] : self.named_)
            g_variant_builder_add(&builder, "(ts)", static_cast<guint64>(page), address.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&builder));
    } catch (...) {
    }
}

void RequestStops::send(const char* name, GVariant* parameters)
{
    // To every page process: a navigation may continue in another process than the one
    // that asked for it. Each gets it before anything the window answers afterwards.
    webkit_web_context_send_message_to_all_extensions(context_, webkit_user_message_new(name, parameters));
}

void RequestStops::stop(std::uint64_t page, const char* address)
{
    if (!address || !*address) return;
    if (named_.size() >= MAX_REQUEST_STOPS) named_.erase(named_.begin());
    named_.emplace_back(page, address);
    send(STOP_REQUEST_MESSAGE, g_variant_new("(ts)", static_cast<guint64>(page), address));
}

void RequestStops::forget(std::uint64_t page)
{
    bool named = false;
    for (auto it = named_.begin(); it != named_.end();) {
        if (it->first == page) {
            it = named_.erase(it);
            named = true;
        } else {
            ++it;
        }
    }
    // Nothing was named for the page since it was last forgotten: the page processes hold nothing of it either.
    if (named) send(FORGET_REQUESTS_MESSAGE, g_variant_new_uint64(page));
}

}  // namespace solvane::gtk
