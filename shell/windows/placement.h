// The window placement memory of the Windows shell: records read before any window exists,
// applied when a window is built, kept up to date from WM_MOVE and WM_SIZE, and written back
// at the orderly end of the loop. The rules are the core's (core/placement.h); this file
// observes Win32 windows and carries out the steps. Win32 applies each step at once (the
// messages it causes arrive inside the call), so the tracking skips exactly what happens
// while a record is applied.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/placement_file.h"
#include "core/placement.h"
#include "shell/shell.h"

namespace solvane::windows {

class WebWindow;

/// The connected monitors in physical screen coordinates.
[[nodiscard]] std::vector<MonitorRect> connected_monitors();
/// What the memory sees of a window now.
[[nodiscard]] WindowState observe(HWND window);

class Placement {
public:
    /// Reads the file; a missing, unreadable or unusable file gives an empty memory.
    explicit Placement(PlacementSettings settings);

    /// A window was built and is not shown yet: applies its record.
    void attach(WebWindow& window);
    /// The window moved (`moved`) or changed its size.
    void changed(const WebWindow& window, bool moved);
    /// The user asks to close the window: its record is refreshed from it.
    void close_requested(const WebWindow& window);
    /// The window goes: its record stays.
    void detach(const WebWindow& window);
    /// Refreshes the records of the open windows and writes the whole memory; silent on failure.
    void save(const std::vector<std::unique_ptr<WebWindow>>& windows);

private:
    [[nodiscard]] bool remembers(const std::string& label) const;

    PlacementSettings settings_;
    std::mutex mutex_;
    PlacementMemory memory_;
    /// A record is being applied: what it causes is not tracked.
    bool applying_ = false;
};

}  // namespace solvane::windows
