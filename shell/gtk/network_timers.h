// The system's network-change reports and repeating timers, for the Shell interface.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace solvane::gtk {

/// Repeating timers on the default main context (the event-loop thread's). Start and stop
/// may be called from any thread; ticks run on the event-loop thread.
class TimerSet {
public:
    TimerSet() = default;
    ~TimerSet();
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    std::uint64_t start(std::chrono::milliseconds interval, std::function<void()> tick);
    void stop(std::uint64_t id);

private:
    std::mutex mutex_;
    std::map<std::uint64_t, guint> sources_;
    std::uint64_t next_id_ = 1;
};

/// GNetworkMonitor's "network-changed", handed on to the program. The monitor is made at
/// the first idle moment of the loop, off the start path.
class NetworkWatch {
public:
    NetworkWatch() = default;
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    /// Called on the event-loop thread.
    void watch(std::function<void()> changed);

private:
    struct Listener {
        std::function<void()> changed;
        GNetworkMonitor* monitor = nullptr;
        gulong handler = 0;
        guint idle = 0;
    };
    std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace solvane::gtk
