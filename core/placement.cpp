#include "core/placement.h"

#include <algorithm>

namespace solvane {

bool monitor_covers(const MonitorRect& monitor, std::int64_t x, std::int64_t y)
{
    const std::int64_t left = monitor.x;
    const std::int64_t top = monitor.y;
    return x >= left && x < left + monitor.width && y >= top && y < top + monitor.height;
}

bool has_corner_on_monitor(const PlacementRecord& record, std::span<const MonitorRect> monitors)
{
    // 64 bits: x + width can pass the range of either type.
    const std::int64_t left = record.x;
    const std::int64_t top = record.y;
    const std::int64_t right = left + std::max<std::int64_t>(record.width, 1) - 1;
    const std::int64_t bottom = top + std::max<std::int64_t>(record.height, 1) - 1;
    for (const auto& monitor : monitors) {
        if (monitor_covers(monitor, left, top) || monitor_covers(monitor, right, top) ||
            monitor_covers(monitor, left, bottom) || monitor_covers(monitor, right, bottom)) {
            return true;
        }
    }
    return false;
}

std::vector<PlacementStep> placement_steps(const PlacementRecord& record, std::span<const MonitorRect> monitors,
                                           StateFlags flags)
{
    std::vector<PlacementStep> steps;
    if (is_untouched(record)) return steps;
    if (flags.has(StateFlag::Decorations)) steps.emplace_back(SetDecorated{record.decorated});
    // A place on a monitor that is gone would open the window off screen: leave it where the shell put it.
    if (flags.has(StateFlag::Position) && has_corner_on_monitor(record, monitors)) {
        // A maximised window returns to its place from before maximising when un-maximised.
        if (record.maximized) {
            steps.emplace_back(MoveTo{record.prev_x, record.prev_y});
        } else {
            steps.emplace_back(MoveTo{record.x, record.y});
        }
    }
    // A side of 0 means the size was never taken (it is only taken when both sides are above 0).
    if (flags.has(StateFlag::Size) && record.width > 0 && record.height > 0)
        steps.emplace_back(ResizeInner{record.width, record.height});
    if (flags.has(StateFlag::Maximized) && record.maximized) {
        steps.emplace_back(Maximize{});
    } else if (flags.has(StateFlag::Fullscreen)) {
        steps.emplace_back(SetFullscreen{record.fullscreen});
    }
    return steps;
}

PlacementRecord record_from_window(const WindowState& window, StateFlags flags)
{
    PlacementRecord record;
    if (flags.has(StateFlag::Size) && window.inner_width > 0 && window.inner_height > 0) {
        record.width = window.inner_width;
        record.height = window.inner_height;
    }
    if (flags.has(StateFlag::Position)) {
        record.x = window.outer_x;
        record.y = window.outer_y;
    }
    if (flags.has(StateFlag::Maximized)) record.maximized = window.maximized;
    if (flags.has(StateFlag::Decorations)) record.decorated = window.decorated;
    if (flags.has(StateFlag::Fullscreen)) record.fullscreen = window.fullscreen;
    return record;
}

CreationPlan plan_window_creation(const PlacementRecord* saved, const WindowState& window,
                                  std::span<const MonitorRect> monitors, StateFlags flags)
{
    if (saved == nullptr || is_untouched(*saved)) return {{}, record_from_window(window, flags)};
    return {placement_steps(*saved, monitors, flags), std::nullopt};
}

PlacementRecord after_resized(PlacementRecord record, const WindowState& window, StateFlags flags)
{
    if (flags.has(StateFlag::Size) && !window.maximized && !window.minimized) {
        record.width = window.inner_width;
        record.height = window.inner_height;
    }
    return record;
}

PlacementRecord after_moved(PlacementRecord record, const WindowState& window, StateFlags flags)
{
    if (flags.has(StateFlag::Position) && !window.minimized) {
        record.prev_x = record.x;
        record.prev_y = record.y;
        record.x = window.outer_x;
        record.y = window.outer_y;
    }
    return record;
}

PlacementRecord refreshed(PlacementRecord record, const WindowState& window, StateFlags flags)
{
    if (flags.has(StateFlag::Maximized)) record.maximized = window.maximized;
    if (flags.has(StateFlag::Decorations)) record.decorated = window.decorated;
    if (flags.has(StateFlag::Fullscreen)) record.fullscreen = window.fullscreen;
    // A maximised or minimised window's geometry is not the one to come back to.
    if (!window.maximized && !window.minimized) {
        if (flags.has(StateFlag::Size) && window.inner_width > 0 && window.inner_height > 0) {
            record.width = window.inner_width;
            record.height = window.inner_height;
        }
        if (flags.has(StateFlag::Position)) {
            record.x = window.outer_x;
            record.y = window.outer_y;
        }
    }
    return record;
}

}  // namespace solvane
