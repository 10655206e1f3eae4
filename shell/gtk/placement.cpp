#include "shell/gtk/placement.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

#include "core/file_io.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/x11_display.h"

namespace solvane::gtk {

namespace {

// A placement file holds a handful of small records; anything much larger is not ours.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
// The window manager carries out the applied steps after the window is mapped, in
// several events (a maximised window first appears, then moves and grows). Applying
// counts as done once the window has reached the applied state and no event came for
// APPLY_QUIET_MS; if it never gets there (a size below its minimum, a place the
// manager refuses), tracking resumes APPLY_LIMIT_MS after the window was first shown.
constexpr guint APPLY_QUIET_MS = 400;
constexpr guint APPLY_LIMIT_MS = 3000;
// One change of the window arrives as a burst of events (a maximise moves the frame
// twice as its border goes, a drag moves it many times): the window is looked at once
// the burst has ended, so that a move's previous place is where the burst began.
constexpr guint SETTLE_MS = 150;

std::optional<PlacementMemory> read_memory(const std::filesystem::path& file)
{
    const auto text = read_regular_file(file, MAX_FILE_BYTES);
    if (!text) return std::nullopt;
    return read_placement_file(*text);
}

// Positions are known only where the windowing system tells them (X11): a Wayland
// compositor places windows itself and answers no position, so there the
// position is neither recorded nor applied, and a position saved under X11 stays.
StateFlags effective_flags(StateFlags flags)
{
    if (is_x11_display()) return flags;
    return StateFlags{flags.bits & ~static_cast<std::uint32_t>(StateFlag::Position)};
}

}  // namespace

std::vector<MonitorRect> connected_monitors(bool work_areas)
{
    std::vector<MonitorRect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return monitors;
    // The primary monitor first: fitting falls back to it.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<GdkMonitor*> order;
    if (primary && work_areas) order.push_back(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor && (monitor != primary || !work_areas)) order.push_back(monitor);
    }
    for (GdkMonitor* monitor : order) {
        GdkRectangle area{};
        if (work_areas)
            gdk_monitor_get_workarea(monitor, &area);
        else
            gdk_monitor_get_geometry(monitor, &area);
        const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        monitors.push_back({area.x * scale, area.y * scale, static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
                            static_cast<std::uint32_t>(std::max(area.height, 0) * scale)});
    }
    return monitors;
}

namespace {

int scale_of(GtkWindow* window) { return std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window)), 1); }

// The window as it is now, in physical pixels.
WindowState observe(GtkWindow* window)
{
    const int scale = scale_of(window);
    WindowState state;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.outer_x = x * scale;
    state.outer_y = y * scale;
    state.inner_width = static_cast<std::uint32_t>(std::max(width, 0) * scale);
    state.inner_height = static_cast<std::uint32_t>(std::max(height, 0) * scale);
    state.maximized = gtk_window_is_maximized(window);
    state.decorated = gtk_window_get_decorated(window);
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
        const GdkWindowState flags = gdk_window_get_state(surface);
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return state;
}

bool is_shown(GtkWindow* window) { return gtk_widget_get_mapped(GTK_WIDGET(window)); }

// What the window should look like once the applied steps have taken effect.
struct Target {
    std::optional<MoveTo> position;
    std::optional<ResizeInner> size;
    bool maximized = false;
    bool fullscreen = false;
};

bool reached(const Target& target, const WindowState& state)
{
    if (target.maximized) return state.maximized;
    if (target.fullscreen) return state.fullscreen;
    if (state.maximized || state.fullscreen) return false;
    if (target.position && (state.outer_x != target.position->x || state.outer_y != target.position->y)) return false;
    if (target.size && (state.inner_width != target.size->width || state.inner_height != target.size->height))
        return false;
    return true;
}

Target apply_steps(GtkWindow* window, const std::vector<PlacementStep>& steps)
{
    const int scale = scale_of(window);
    Target target;
    for (const auto& step : steps) {
        std::visit(
            [&](const auto& s) {
                using Step = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<Step, SetDecorated>) {
                    gtk_window_set_decorated(window, s.on);
                } else if constexpr (std::is_same_v<Step, MoveTo>) {
                    gtk_window_move(window, s.x / scale, s.y / scale);
                    target.position = s;
                } else if constexpr (std::is_same_v<Step, ResizeInner>) {
                    const int width = std::max(static_cast<int>(std::min<std::uint32_t>(s.width / scale, G_MAXINT)), 1);
                    const int height = std::max(static_cast<int>(std::min<std::uint32_t>(s.height / scale, G_MAXINT)), 1);
                    gtk_window_resize(window, width, height);
                    target.size = s;
                } else if constexpr (std::is_same_v<Step, Maximize>) {
                    gtk_window_maximize(window);
                    target.maximized = true;
                } else if constexpr (std::is_same_v<Step, SetFullscreen>) {
                    if (s.on) {
                        gtk_window_fullscreen(window);
                        target.fullscreen = true;
                    } else {
                        gtk_window_unfullscreen(window);
                    }
                }
            },
            step);
    }
    return target;
}

}  // namespace

// What the service keeps of one open window.
struct PlacementService::Tracker {
    PlacementService* service = nullptr;
    GtkWindow* window = nullptr;
    std::string label;
    /// Nothing saved for it: its record is made when it is first shown.
    bool pending_new = false;
    /// The applied steps have not all taken effect yet: what they cause is not tracked.
    std::optional<Target> applying;
    guint quiet_timer = 0;
    guint limit_timer = 0;
    guint pending = 0;
    /// The window's state at the last event that was taken into account.
    std::optional<WindowState> last;

    void schedule()
    {
        if (pending) g_source_remove(pending);
        pending = g_timeout_add(SETTLE_MS, on_settled, this);
    }
    void stop_timers()
    {
        for (guint* timer : {&quiet_timer, &limit_timer}) {
            if (*timer) g_source_remove(*timer);
            *timer = 0;
        }
    }
    void applied()
    {
        applying.reset();
        stop_timers();
        if (is_shown(window)) last = observe(window);
    }
    static gboolean on_settled(gpointer data)
    {
        auto& tracker = *static_cast<Tracker*>(data);
        tracker.pending = 0;
        try {
            tracker.service->update(tracker);
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
    static gboolean on_quiet(gpointer data)
    {
        auto& tracker = *static_cast<Tracker*>(data);
        tracker.quiet_timer = 0;
        try {
            if (tracker.applying && is_shown(tracker.window) && reached(*tracker.applying, observe(tracker.window)))
                tracker.applied();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
    static gboolean on_limit(gpointer data)
    {
        auto& tracker = *static_cast<Tracker*>(data);
        tracker.limit_timer = 0;
        try {
            if (tracker.applying) tracker.applied();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
    static gboolean on_event(GtkWidget*, GdkEvent*, gpointer data)
    {
        try {
            auto& tracker = *static_cast<Tracker*>(data);
            if (tracker.applying && is_shown(tracker.window)) {
                if (tracker.quiet_timer) g_source_remove(tracker.quiet_timer);
                tracker.quiet_timer = g_timeout_add(APPLY_QUIET_MS, on_quiet, data);
                if (tracker.limit_timer == 0) tracker.limit_timer = g_timeout_add(APPLY_LIMIT_MS, on_limit, data);
                return FALSE;
            }
            tracker.schedule();
        } catch (...) {
        }
        return FALSE;  // GTK handles the event as usual
    }
};

PlacementService::PlacementService(PlacementSettings settings)
    : settings_(std::move(settings)), flags_(effective_flags(settings_.flags))
{
    if (auto loaded = read_memory(settings_.folder / settings_.file_name)) memory_ = std::move(*loaded);
}

PlacementService::~PlacementService()
{
    for (auto& [id, tracker] : trackers_) {
        g_signal_handlers_disconnect_by_data(tracker->window, tracker.get());
        if (tracker->pending) g_source_remove(tracker->pending);
        tracker->stop_timers();
    }
}

bool PlacementService::remembers(const std::string& label) const
{
    return std::ranges::find(settings_.left_out, label) == settings_.left_out.end();
}

void PlacementService::attach(WindowRecord& record)
{
    if (!remembers(record.label())) return;
    auto tracker = std::make_unique<Tracker>();
    tracker->service = this;
    tracker->window = record.window();
    tracker->label = record.label();

    std::optional<PlacementRecord> saved;
    {
        std::lock_guard lock(mutex_);
        if (const PlacementRecord* found = find_placement(memory_, record.label())) saved = *found;
    }
    const bool applies = std::ranges::find(settings_.not_applied, record.label()) == settings_.not_applied.end();
    if (!saved || is_untouched(*saved)) {
        tracker->pending_new = true;
    } else if (applies) {
        const auto monitors = connected_monitors(false);
        const auto work_areas = connected_monitors(true);
        const int scale = scale_of(record.window());
        const MinimumSize minimum{static_cast<std::uint32_t>(std::max(record.minimum_width(), 0) * scale),
                                  static_cast<std::uint32_t>(std::max(record.minimum_height(), 0) * scale)};
        // A place and size saved on a larger screen, or with panels that have moved, is fitted
        // to the screen as it is now; the frame is fitted again once it is known.
        tracker->applying = apply_steps(
            record.window(), fitted_steps(placement_steps(*saved, monitors, flags_), *saved, work_areas, {}, minimum));
    }

    // Before GTK's own handlers (its configure handler ends the emission); the window
    // is looked at once a burst of events has ended.
    GtkWidget* widget = GTK_WIDGET(record.window());
    for (const char* signal : {"configure-event", "window-state-event", "map-event"})
        g_signal_connect(widget, signal, G_CALLBACK(Tracker::on_event), tracker.get());
    trackers_[record.id()] = std::move(tracker);
}

void PlacementService::update(Tracker& tracker)
{
    if (!is_shown(tracker.window)) return;  // hidden: nothing the user can change
    const WindowState state = observe(tracker.window);
    if (tracker.pending_new) {
        // First shown: from now on the window has a record.
        tracker.pending_new = false;
        tracker.last = state;
        std::lock_guard lock(mutex_);
        placement_for(memory_, tracker.label) = record_from_window(state, flags_);
        return;
    }
    if (tracker.applying) return;  // what applying causes is not tracked
    if (state.minimized) return;  // a minimised window's geometry is not the one to come back to
    const bool moved = !tracker.last || tracker.last->outer_x != state.outer_x || tracker.last->outer_y != state.outer_y;
    const bool resized = !tracker.last || tracker.last->inner_width != state.inner_width ||
                         tracker.last->inner_height != state.inner_height;
    tracker.last = state;
    std::lock_guard lock(mutex_);
    PlacementRecord* record = find_placement(memory_, tracker.label);
    if (!record) return;
    if (moved) *record = after_moved(*record, state, flags_);
    if (resized) *record = after_resized(*record, state, flags_);
}

void PlacementService::close_requested(const WindowRecord& window)
{
    const auto found = trackers_.find(window.id());
    if (found == trackers_.end()) return;
    Tracker& tracker = *found->second;
    if (tracker.pending_new || !is_shown(tracker.window)) return;
    const WindowState state = observe(tracker.window);
    if (!state.minimized) tracker.last = state;
    std::lock_guard lock(mutex_);
    if (PlacementRecord* record = find_placement(memory_, tracker.label)) *record = refreshed(*record, state, flags_);
}

void PlacementService::detach(const WindowRecord& window)
{
    const auto found = trackers_.find(window.id());
    if (found == trackers_.end()) return;
    Tracker& tracker = *found->second;
    g_signal_handlers_disconnect_by_data(tracker.window, &tracker);
    if (tracker.pending) g_source_remove(tracker.pending);
    tracker.stop_timers();
    trackers_.erase(found);
}

void PlacementService::save(bool display_alive)
{
    // The windows first, outside the lock; a change still settling is taken in now.
    std::vector<std::pair<std::string, WindowState>> states;
    for (const auto& [id, tracker] : trackers_) {
        if (tracker->pending) {
            g_source_remove(std::exchange(tracker->pending, 0));
            if (display_alive) update(*tracker);
        }
        if (tracker->pending_new) continue;  // never shown: no record
        if (display_alive && is_shown(tracker->window)) {
            // A minimised window keeps the place and size from before (the core's refresh skips them).
            WindowState state = observe(tracker->window);
            states.emplace_back(tracker->label, state);
        } else if (tracker->last) {
            states.emplace_back(tracker->label, *tracker->last);
        }
    }
    std::string text;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [label, state] : states)
            if (PlacementRecord* record = find_placement(memory_, label)) *record = refreshed(*record, state, flags_);
        text = write_placement_file(memory_);
    }
    (void)replace_file(settings_.folder / settings_.file_name, text, {});
}

}  // namespace solvane::gtk
