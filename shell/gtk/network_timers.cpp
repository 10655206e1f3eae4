/*
 * Runs repeating callbacks and network-change callbacks from GLib's default main context. A
 * timer's source owns its callback and frees it on removal; a map under the mutex ties our ids to
 * GLib's. A network listener stays ours and is only lent to GLib, so it is detached before it is
 * freed.
 */
#include "shell/gtk/network_timers.h"

#include <algorithm>
#include <limits>

namespace solvane::gtk {
namespace {

struct Tick {
    std::function<void()> run;
};

gboolean on_tick(gpointer data)
{
    // An exception must not unwind through GLib's C frames; the timer keeps repeating after one.
    try {
        static_cast<Tick*>(data)->run();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

void drop_tick(gpointer data) { delete static_cast<Tick*>(data); }

}  // namespace

TimerSet::~TimerSet()
{
    std::lock_guard lock(mutex_);
    for (const auto& [id, source] : sources_) g_source_remove(source);
}

std::uint64_t TimerSet::start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    // Clamped before the narrowing cast: 0 or -5 becomes 1 ms, and an oversized interval cannot
    // wrap to a short one.
    const auto ms = static_cast<guint>(
        std::clamp<std::chrono::milliseconds::rep>(interval.count(), 1, std::numeric_limits<guint>::max()));
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    sources_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_tick, new Tick{std::move(tick)}, drop_tick);
    return id;
}

void TimerSet::stop(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(id);
    // An unknown or already stopped id does nothing.
    if (found == sources_.end()) return;
    // A tick may stop its own timer: GLib keeps the Tick alive until the running callback returns.
    g_source_remove(found->second);
    sources_.erase(found);
}

namespace {

void on_network_changed(GNetworkMonitor*, gboolean, gpointer data)
{
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
    }
}

}  // namespace

NetworkWatch::~NetworkWatch()
{
    for (const auto& listener : listeners_) {
        if (listener->idle) g_source_remove(listener->idle);
        if (listener->monitor && listener->handler) g_signal_handler_disconnect(listener->monitor, listener->handler);
    }
}

void NetworkWatch::watch(std::function<void()> changed)
{
    // On the heap, because GLib holds its address while the vector may grow and move.
    auto listener = std::make_unique<Listener>();
    listener->changed = std::move(changed);
    listener->idle = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Listener*>(data);
            // Returning G_SOURCE_REMOVE ends this source, so the destructor must not remove it
            // again.
            self->idle = 0;
            // The default monitor is the process's own and lives as long as it does.
            self->monitor = g_network_monitor_get_default();
            if (self->monitor)
                self->handler = g_signal_connect(self->monitor, "network-changed", G_CALLBACK(on_network_changed),
                                                 &self->changed);
            return G_SOURCE_REMOVE;
        },
        listener.get(), nullptr);
    listeners_.push_back(std::move(listener));
}

}  // namespace solvane::gtk
