// The window placement memory of the GTK shell: records read before any window
// exists, applied when a window is built, kept up to date from the window's
// events, and written back at the orderly end of the loop. The rules themselves
// are the core's (core/placement.h); this file observes GTK windows and carries
// out the steps. Everything here runs on the event-loop thread; the records sit
// behind one lock all the same, and no X call is made while it is held (a lost
// display ends the process from inside an X call, and that end still saves).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/placement.h"
#include "core/placement_file.h"
#include "shell/shell.h"

namespace solvane::gtk {

class WindowRecord;

/// The connected monitors in physical pixels; with `work_areas`, each one's work area (less
/// the desktop's panels), the primary monitor's first.
[[nodiscard]] std::vector<MonitorRect> connected_monitors(bool work_areas);

class PlacementService {
public:
    /// Reads the file; a missing, unreadable or unusable file gives an empty memory.
    explicit PlacementService(PlacementSettings settings);
    ~PlacementService();
    PlacementService(const PlacementService&) = delete;
    PlacementService& operator=(const PlacementService&) = delete;

    /// A window was built and is not shown yet: applies its record and starts tracking it.
    void attach(WindowRecord& window);
    /// The user asks to close the window: its record is refreshed from it.
    void close_requested(const WindowRecord& window);
    /// The window is being destroyed: tracking ends; its record stays.
    void detach(const WindowRecord& window);
    /// Refreshes the records of the open windows and writes the whole memory; silent on failure.
    /// Without a display the windows' last observed states stand in for them.
    void save(bool display_alive);

    struct Tracker;

private:
    friend struct Tracker;
    void update(Tracker& tracker);
    [[nodiscard]] bool remembers(const std::string& label) const;

    PlacementSettings settings_;
    StateFlags flags_;
    mutable std::mutex mutex_;
    PlacementMemory memory_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Tracker>> trackers_;
};

}  // namespace solvane::gtk
