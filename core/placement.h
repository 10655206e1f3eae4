// The rules of the window placement memory as pure functions: whether a saved
// place is still on a monitor, what applying a record does, and how a window's
// events update its record. The shell observes the window, calls these, and
// carries out the steps; it also holds the memory and its locks, and ignores the
// moves and resizes that its own applying causes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/placement_file.h"

namespace solvane {

/// The window states the placement memory knows, as bits.
enum class StateFlag : std::uint32_t {
    Size = 1,
    Position = 2,
    Maximized = 4,
    Visible = 8,
    Decorations = 16,
    Fullscreen = 32,
};

/// A set of state flags.
struct StateFlags {
    std::uint32_t bits = 0;
    /// True when the flag is in the set.
    [[nodiscard]] constexpr bool has(StateFlag flag) const { return (bits & static_cast<std::uint32_t>(flag)) != 0; }
};

/// What this program records: size, position, maximised, frame and full screen (55), never visibility.
inline constexpr StateFlags PLACEMENT_FLAGS{55};

/// A monitor's area in physical screen coordinates; it covers its left and top edge, not its right and bottom edge.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// What the shell observes of a window: inner size and outer position in physical pixels, and its state.
struct WindowState {
    std::uint32_t inner_width = 0;
    std::uint32_t inner_height = 0;
    std::int32_t outer_x = 0;
    std::int32_t outer_y = 0;
    bool maximized = false;
    bool minimized = false;
    bool decorated = true;
    bool fullscreen = false;
};

/// Step: turn the frame and title bar on or off.
struct SetDecorated {
    bool on = true;
    friend bool operator==(const SetDecorated&, const SetDecorated&) = default;
};
/// Step: move the window's outer frame to (x, y).
struct MoveTo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
/// Step: set the inner size.
struct ResizeInner {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ResizeInner&, const ResizeInner&) = default;
};
/// Step: maximise the window.
struct Maximize {
    friend bool operator==(const Maximize&, const Maximize&) = default;
};
/// Step: turn full-screen mode on or off.
struct SetFullscreen {
    bool on = false;
    friend bool operator==(const SetFullscreen&, const SetFullscreen&) = default;
};
/// One step of applying a record; the shell carries the steps out in their order.
using PlacementStep = std::variant<SetDecorated, MoveTo, ResizeInner, Maximize, SetFullscreen>;

/// What creating a window does: the steps that apply its saved record, or, when nothing is saved, the record to keep for it.
struct CreationPlan {
    std::vector<PlacementStep> steps;
    std::optional<PlacementRecord> new_record;
};

/// True when the point lies on the monitor (left and top edge included, right and bottom edge not).
[[nodiscard]] bool monitor_covers(const MonitorRect& monitor, std::int64_t x, std::int64_t y);
// The saved rectangle, like a monitor, holds its left and top edge but ends before x + width and
// y + height, so its right and bottom corners are tested at x + width - 1 and y + height - 1 (at x
// or y for a side of 0). A window that only touches a monitor from outside is not on it.
/// True when a corner of the saved rectangle x, y, x + width, y + height lies on one of the monitors.
[[nodiscard]] bool has_corner_on_monitor(const PlacementRecord& record, std::span<const MonitorRect> monitors);
/// The steps that apply a saved record: frame, position (only on a monitor now), inner size, maximise or full screen.
[[nodiscard]] std::vector<PlacementStep> placement_steps(const PlacementRecord& record,
                                                         std::span<const MonitorRect> monitors,
                                                         StateFlags flags = PLACEMENT_FLAGS);
/// The room a window's frame (title bar and borders) takes around its inner area.
struct FrameExtents {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};

/// A window's place and size: the outer frame's top-left corner and the inner size.
struct WindowBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WindowBox&, const WindowBox&) = default;
};

/// The smallest inner size a window accepts.
struct MinimumSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The work area (a monitor less its panels) that holds most of the window's frame; null when
/// it lies on none of them.
[[nodiscard]] const MonitorRect* work_area_for(const WindowBox& box, const FrameExtents& frame,
                                               std::span<const MonitorRect> work_areas);
/// The box fitted into a work area: each side of the inner size shrunk until the frame fits
/// (never below the minimum), then the frame moved fully onto the area. Where even the minimum
/// does not fit, the frame's top-left corner, with the title bar, lies on the area's.
[[nodiscard]] WindowBox fit_to_work_area(const WindowBox& box, const FrameExtents& frame, const MonitorRect& area,
                                         MinimumSize minimum = {});
/// Applying steps fitted to the work areas: the size and place they would give the window
/// (the record's where a step leaves one out) are fitted into the work area that holds most of
/// it, or the first one (the primary monitor's) when none does. A maximised or full-screen
/// window's own size follows its monitor, but its place to return to is fitted too.
[[nodiscard]] std::vector<PlacementStep> fitted_steps(std::vector<PlacementStep> steps, const PlacementRecord& record,
                                                      std::span<const MonitorRect> work_areas,
                                                      const FrameExtents& frame = {}, MinimumSize minimum = {});
/// The record made for a window that has nothing saved, from its state at creation.
[[nodiscard]] PlacementRecord record_from_window(const WindowState& window, StateFlags flags = PLACEMENT_FLAGS);
/// At window creation: apply the saved record, or keep a new one when none is saved or it is untouched.
[[nodiscard]] CreationPlan plan_window_creation(const PlacementRecord* saved, const WindowState& window,
                                                std::span<const MonitorRect> monitors,
                                                StateFlags flags = PLACEMENT_FLAGS);
/// The record after a resize: the new inner size unless the window is maximised, full screen or minimised.
[[nodiscard]] PlacementRecord after_resized(PlacementRecord record, const WindowState& window,
                                            StateFlags flags = PLACEMENT_FLAGS);
/// The record after a move: unless minimised or full screen, the old x/y become prev_x/prev_y and x/y the new position.
[[nodiscard]] PlacementRecord after_moved(PlacementRecord record, const WindowState& window,
                                          StateFlags flags = PLACEMENT_FLAGS);
/// The record brought up to the window's state, at a close request and at saving; prev and visible stay.
[[nodiscard]] PlacementRecord refreshed(PlacementRecord record, const WindowState& window,
                                        StateFlags flags = PLACEMENT_FLAGS);

}  // namespace solvane
