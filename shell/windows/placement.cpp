/*
 * Keeps one placement record per window label and moves it between a file, the live Win32 windows
 * and the planning rules in core. The constructor loads the records, and attach() turns a saved
 * one into a list of steps and carries them out on the window handle. Later changed() and
 * close_requested() observe the window again and fold the result into its record, and save() does
 * so for the open windows before it writes the file. The records are shared state behind mutex_,
 * while applying_ keeps the messages that attach() causes out of them.
 */
#include "shell/windows/placement.h"

#include <algorithm>
#include <variant>

#include "shell/files.h"
#include "shell/windows/web_window.h"

namespace solvane::windows {
namespace {

// A placement file holds a handful of small records; anything much larger is not ours.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

// Called once per monitor, with `data` carrying the address of the caller's vector. It returns
// TRUE even when a monitor's data cannot be read, so that one is left out and the enumeration goes
// on.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto& monitors = *reinterpret_cast<std::vector<MonitorRect>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& area = info.rcMonitor;
        // A monitor left of the primary one with left = -1920 and right = 0 gives x = -1920 and
        // width 1920. The clamp to 0 keeps a negative difference from becoming a huge unsigned
        // size.
        monitors.push_back({area.left, area.top, static_cast<std::uint32_t>(std::max<LONG>(area.right - area.left, 0)),
                            static_cast<std::uint32_t>(std::max<LONG>(area.bottom - area.top, 0))});
    }
    return TRUE;
}

constexpr DWORD FRAME_STYLE = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

}  // namespace

std::vector<MonitorRect> connected_monitors()
{
    std::vector<MonitorRect> monitors;
    // The enumeration calls back before it returns, so the address of the local vector stays valid
    // throughout.
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

// Pairs the outer top left corner in screen coordinates with the size of the client area, the same
// two measures that MoveTo and ResizeInner set. A minimised or maximised window does not report
// its normal rectangle here, so the flags must travel with the numbers.
WindowState observe(HWND window)
{
    WindowState state;
    RECT frame{}, client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    state.outer_x = frame.left;
    state.outer_y = frame.top;
    state.inner_width = static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0));
    state.inner_height = static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0));
    state.maximized = IsZoomed(window) != FALSE;
    state.minimized = IsIconic(window) != FALSE;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    // WS_CAPTION is made of two bits, so the whole mask is compared: a window with only a thin
    // border does not count as decorated.
    state.decorated = (style & WS_CAPTION) == WS_CAPTION;
    state.fullscreen = false;  // the window's own state (a frameless window is not full screen)
    return state;
}

namespace {

// A full-screen window is seen as the window it goes back to, full screen: so its record keeps
// the place, size, frame and maximised state to return to, and the next start opens it there
// before it goes full screen again.
WindowState observe_window(const WebWindow& window)
{
    if (!window.is_fullscreen()) return windows::observe(window.hwnd());
    WindowState state = window.normal_state();
    state.fullscreen = true;
    return state;
}

}  // namespace

Placement::Placement(PlacementSettings settings) : settings_(std::move(settings))
{
    if (const auto text = platform::read_file(settings_.folder / settings_.file_name, MAX_FILE_BYTES))
        if (auto memory = read_placement_file(*text)) memory_ = std::move(*memory);
}

bool Placement::remembers(const std::string& label) const
{
    return std::find(settings_.left_out.begin(), settings_.left_out.end(), label) == settings_.left_out.end();
}

void Placement::attach(WebWindow& window)
{
    const std::string& label = window.label();
    if (!remembers(label)) return;
    // A label in not_applied is still tracked and saved; only its saved record is withheld from
    // the plan.
    const bool apply = std::find(settings_.not_applied.begin(), settings_.not_applied.end(), label) ==
                       settings_.not_applied.end();
    HWND hwnd = window.hwnd();
    CreationPlan plan;
    {
        std::lock_guard lock(mutex_);
        const PlacementRecord* saved = apply ? find_placement(memory_, label) : nullptr;
        // The plan is a local value, so the lock covers only the work on memory_ and the window
        // calls below run without it.
        plan = plan_window_creation(saved, observe(hwnd), connected_monitors(), settings_.flags);
        if (plan.new_record) placement_for(memory_, label) = *plan.new_record;
    }
    // SetWindowPos sends its move and size messages before it returns. Without this flag changed()
    // could store a half-applied state, such as the new place with the old size.
    applying_ = true;
    for (const auto& step : plan.steps) {
        // The branch is chosen at compile time by step type. There is no final else, so a new step
        // type without a branch here would compile and do nothing.
        std::visit(
            [&](const auto& s) {
                using Step = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<Step, SetDecorated>) {
                    auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
                    // Only the frame bits and WS_POPUP are swapped; other style bits, such as
                    // visibility, are kept.
                    style = s.on ? (style | FRAME_STYLE) & ~static_cast<DWORD>(WS_POPUP)
                                 : (style & ~FRAME_STYLE) | WS_POPUP;
                    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
                    // Windows recalculates the frame after a style change only when told by
                    // SWP_FRAMECHANGED; the zeros for place and size are ignored.
                    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
                } else if constexpr (std::is_same_v<Step, MoveTo>) {
                    SetWindowPos(hwnd, nullptr, s.x, s.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                } else if constexpr (std::is_same_v<Step, ResizeInner>) {
                    // The step gives the client size, but SetWindowPos wants the outer one. If the
                    // frame takes 8 pixels left, right and below and 31 above, 800 by 600 becomes
                    // 816 by 639. The current style is read here, so a change of decoration has to
                    // come before this step.
                    RECT frame{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
                    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0,
                                             GetDpiForWindow(hwnd));
                    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                } else if constexpr (std::is_same_v<Step, Maximize>) {
                    // The window is not shown yet: the restored place stays what was applied,
                    // and it shows maximised (SetWindowPlacement keeps the normal rectangle).
                    WINDOWPLACEMENT placement{};
                    placement.length = sizeof placement;
                    GetWindowPlacement(hwnd, &placement);
                    // SW_SHOWMAXIMIZED would make a hidden window appear at once, so it stays at
                    // SW_HIDE and maximize_on_show_ carries the wish on.
                    placement.showCmd = IsWindowVisible(hwnd) ? SW_SHOWMAXIMIZED : SW_HIDE;
                    SetWindowPlacement(hwnd, &placement);
                    window.maximize_on_show_ = true;
                } else if constexpr (std::is_same_v<Step, SetFullscreen>) {
                    // After the place and size: the window goes back there on F11.
                    window.set_fullscreen(s.on);
                }
            },
            step);
    }
    applying_ = false;
}

void Placement::changed(const WebWindow& window, bool moved)
{
    // Full screen keeps the place to go back to: nothing it does is the user's own move.
    if (applying_ || window.is_fullscreen() || !remembers(window.label())) return;
    const WindowState state = observe(window.hwnd());
    std::lock_guard lock(mutex_);
    // The record is a reference into memory_, so the lock has to last until the assignment below
    // is done.
    PlacementRecord& record = placement_for(memory_, window.label());
    record = moved ? after_moved(record, state, settings_.flags) : after_resized(record, state, settings_.flags);
}

void Placement::close_requested(const WebWindow& window)
{
    if (!remembers(window.label())) return;
    // Unlike changed(), this also handles a full-screen window, because observe_window() supplies
    // its normal state.
    const WindowState state = observe_window(window);
    std::lock_guard lock(mutex_);
    PlacementRecord& record = placement_for(memory_, window.label());
    record = refreshed(record, state, settings_.flags);
}

// The window handle must still exist here, since the state is read from it once more.
void Placement::detach(const WebWindow& window) { close_requested(window); }

void Placement::save(const std::vector<std::unique_ptr<WebWindow>>& windows)
{
    // close_requested() takes mutex_ itself and std::mutex is not recursive, so this loop has to
    // run before the lock below.
    for (const auto& window : windows) close_requested(*window);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = write_placement_file(memory_);
    }
    const auto file = settings_.folder / settings_.file_name;
    auto temp = file;
    // Appends to the file name, so the temporary file lies in the same folder as the target.
    temp += L".neu";
    (void)platform::replace_file(file, text, temp);
}

}  // namespace solvane::windows
