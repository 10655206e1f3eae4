/*
 * Turns a saved placement record into the ordered steps that restore a window, and folds the
 * window's later states back into that record. When a window is created, plan_window_creation
 * yields either steps from placement_steps or a first record taken from the window. fitted_steps
 * then takes such steps, together with the record they came from, and adjusts their place and size
 * to a work area. after_resized, after_moved and refreshed each take a record by value and return
 * the updated copy, so no state is held here. Coordinate sums are done in 64 bits, because a
 * 32-bit start plus a 32-bit length can exceed either type.
 */
#include "core/placement.h"

#include <algorithm>

namespace solvane {

bool monitor_covers(const MonitorRect& monitor, std::int64_t x, std::int64_t y)
{
    const std::int64_t left = monitor.x;
    const std::int64_t top = monitor.y;
    // The far edges are excluded, so a monitor at x 0 with width 1920 covers 0 to 1919, and a
    // point on the border of two adjoining monitors belongs to just one of them.
    return x >= left && x < left + monitor.width && y >= top && y < top + monitor.height;
}

bool has_corner_on_monitor(const PlacementRecord& record, std::span<const MonitorRect> monitors)
{
    // 64 bits: x + width can pass the range of either type.
    const std::int64_t left = record.x;
    const std::int64_t top = record.y;
    // The last pixel inside the rectangle: x 100 with width 800 gives 899. Raising a width of 0 to
    // 1 keeps the right corner on the left one instead of one pixel before it.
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
    // Maximising wins over full screen, so a record with both set yields no SetFullscreen step.
    // Otherwise the step is added even when the record says false, which turns the mode off
    // explicitly.
    if (flags.has(StateFlag::Maximized) && record.maximized) {
        steps.emplace_back(Maximize{});
    } else if (flags.has(StateFlag::Fullscreen)) {
        steps.emplace_back(SetFullscreen{record.fullscreen});
    }
    return steps;
}

namespace {

std::int64_t overlap(std::int64_t a_start, std::int64_t a_end, std::int64_t b_start, std::int64_t b_end)
{
    // Spans that don't meet give a negative difference. It must become 0 here, because
    // work_area_for multiplies two overlaps and two negatives would pass for a positive area.
    return std::max<std::int64_t>(0, std::min(a_end, b_end) - std::max(a_start, b_start));
}

std::int64_t outer_width(const WindowBox& box, const FrameExtents& frame)
{
    return std::int64_t{box.width} + frame.left + frame.right;
}

std::int64_t outer_height(const WindowBox& box, const FrameExtents& frame)
{
    return std::int64_t{box.height} + frame.top + frame.bottom;
}

// One axis: the inner length shrunk until the outer one fits (not below the minimum), then the
// start moved so that the outer span lies within the area, its start first.
void fit_axis(std::int32_t& start, std::uint32_t& inner, std::int64_t frame_sum, std::int64_t area_start,
              std::uint32_t area_length, std::uint32_t minimum)
{
    const std::int64_t room = std::int64_t{area_length} - frame_sum;
    // With an area of 1000 and a frame sum of 10, an inner length of 1200 becomes 990. The room
    // can be negative when the frame alone exceeds the area; the minimum and the 1 keep the result
    // positive for the cast. A length that already fits is left alone, even below the minimum.
    if (std::int64_t{inner} > room) inner = static_cast<std::uint32_t>(std::max<std::int64_t>({room, minimum, 1}));
    const std::int64_t outer = std::int64_t{inner} + frame_sum;
    std::int64_t at = start;
    // Pull the far end in first, then the start. With an area from 0 to 1000 and an outer length
    // of 800, a start of 500 becomes 200. If the outer length is 1100, this line gives at most
    // -100 and the next one restores 0, so the order decides which end stays visible.
    at = std::min(at, area_start + std::int64_t{area_length} - outer);
    at = std::max(at, area_start);
    start = static_cast<std::int32_t>(std::clamp<std::int64_t>(at, INT32_MIN, INT32_MAX));
}

}  // namespace

const MonitorRect* work_area_for(const WindowBox& box, const FrameExtents& frame, std::span<const MonitorRect> work_areas)
{
    const MonitorRect* best = nullptr;
    std::int64_t best_overlap = 0;
    const std::int64_t left = box.x, top = box.y;
    const std::int64_t right = left + outer_width(box, frame), bottom = top + outer_height(box, frame);
    for (const auto& area : work_areas) {
        const std::int64_t shared = overlap(left, right, area.x, std::int64_t{area.x} + area.width) *
                                    overlap(top, bottom, area.y, std::int64_t{area.y} + area.height);
        // Strictly greater, so the earlier area wins a tie and an area without overlap is never
        // chosen. The result points into the caller's span and lives no longer than its elements.
        if (shared > best_overlap) {
            best_overlap = shared;
            best = &area;
        }
    }
    return best;
}

WindowBox fit_to_work_area(const WindowBox& box, const FrameExtents& frame, const MonitorRect& area, MinimumSize minimum)
{
    WindowBox fitted = box;
    fit_axis(fitted.x, fitted.width, std::int64_t{frame.left} + frame.right, area.x, area.width, minimum.width);
    fit_axis(fitted.y, fitted.height, std::int64_t{frame.top} + frame.bottom, area.y, area.height, minimum.height);
    return fitted;
}

std::vector<PlacementStep> fitted_steps(std::vector<PlacementStep> steps, const PlacementRecord& record,
                                        std::span<const MonitorRect> work_areas, const FrameExtents& frame,
                                        MinimumSize minimum)
{
    if (work_areas.empty()) return steps;
    // These point into `steps`, so nothing may be added to or removed from the vector until they
    // have been written through.
    MoveTo* move = nullptr;
    ResizeInner* resize = nullptr;
    for (auto& step : steps) {
        if (auto* m = std::get_if<MoveTo>(&step)) move = m;
        if (auto* r = std::get_if<ResizeInner>(&step)) resize = r;
    }
    if (!move && !resize) return steps;
    // For a maximised record the move step carries prev_x and prev_y, so the box is then judged at
    // the place to return to, not at the record's x and y.
    WindowBox box{move ? move->x : record.x, move ? move->y : record.y, resize ? resize->width : record.width,
                  resize ? resize->height : record.height};
    const MonitorRect* area = work_area_for(box, frame, work_areas);
    if (!area) area = &work_areas.front();
    const WindowBox fitted = fit_to_work_area(box, frame, *area, minimum);
    // Only existing steps are rewritten. A fitted place without a move step, for instance, is
    // dropped rather than turned into a new step.
    if (move) *move = MoveTo{fitted.x, fitted.y};
    if (resize) *resize = ResizeInner{fitted.width, fitted.height};
    return steps;
}

PlacementRecord record_from_window(const WindowState& window, StateFlags flags)
{
    // Fields whose flag is missing, and a size with a side of 0, keep the record's defaults.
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
    // A full-screen window's size is the monitor's, not the one to come back to.
    if (flags.has(StateFlag::Size) && !window.maximized && !window.minimized && !window.fullscreen) {
        record.width = window.inner_width;
        record.height = window.inner_height;
    }
    return record;
}

PlacementRecord after_moved(PlacementRecord record, const WindowState& window, StateFlags flags)
{
    // Unlike in after_resized, a maximised window counts here. If maximising moves it from (100,
    // 80) to (0, 0), prev becomes (100, 80), which is where placement_steps sends a maximised
    // record.
    if (flags.has(StateFlag::Position) && !window.minimized && !window.fullscreen) {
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
    // A maximised, full-screen or minimised window's geometry is not the one to come back to.
    if (!window.maximized && !window.minimized && !window.fullscreen) {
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
