#include "shell/gtk/proxy.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include "shell/gtk/glib_ptr.h"

namespace solvane::gtk {
namespace {

struct Lookup {
    bool done = false;
    bool time_up = false;
    gchar** proxies = nullptr;
    GCancellable* cancellable = nullptr;
};

void on_lookup(GObject* resolver, GAsyncResult* result, gpointer data)
{
    auto& lookup = *static_cast<Lookup*>(data);
    lookup.proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, nullptr);
    lookup.done = true;
}

gboolean on_time_up(gpointer data)
{
    auto& lookup = *static_cast<Lookup*>(data);
    lookup.time_up = true;
    g_cancellable_cancel(lookup.cancellable);
    return G_SOURCE_REMOVE;
}

}  // namespace

void prepare_proxy_lookups()
{
    (void)g_vfs_get_default();
    // Made once per process and kept by GIO; a fraction of a millisecond. The proxy resolver
    // itself (tens of milliseconds for libproxy) is left to the thread that first asks it.
    g_object_unref(g_settings_backend_get_default());
}

std::optional<std::vector<std::string>> resolve_proxies(const std::string& uri, std::chrono::milliseconds time_limit)
{
    // Taken before the private context below is pushed: the resolver is made once per process,
    // and it must watch the desktop's settings from the loop's context, not from one that ends here.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver || time_limit.count() <= 0) return std::nullopt;

    // A lookup may ask a PAC service over D-Bus or fetch a PAC file; its own time-outs are far
    // longer than a request may take. So it runs asynchronously on a context of this thread
    // and is cancelled when the time is up.
    using ContextPtr = Owned<GMainContext, g_main_context_unref>;
    const ContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    const auto cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    Lookup lookup;
    lookup.cancellable = cancellable.get();
    g_proxy_resolver_lookup_async(resolver, uri.c_str(), cancellable.get(), on_lookup, &lookup);
    GSource* timer = g_timeout_source_new(static_cast<guint>(time_limit.count()));
    g_source_set_callback(timer, on_time_up, &lookup, nullptr);
    g_source_attach(timer, context.get());
    // A resolver that ignores the cancellation is not waited for: its answer would be
    // delivered on this context, which nobody iterates once this returns.
    while (!lookup.done && !lookup.time_up) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context.get());

    if (!lookup.done || !lookup.proxies) return std::nullopt;
    std::vector<std::string> proxies;
    for (gchar** proxy = lookup.proxies; *proxy; ++proxy) proxies.emplace_back(*proxy);
    g_strfreev(lookup.proxies);
    if (proxies.empty()) return std::nullopt;
    return proxies;
}

}  // namespace solvane::gtk
