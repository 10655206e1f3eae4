// While no window of the run is on screen (a quiet start, or every window closed to
// the tray), the web engine is asked, once the pages have been out of sight for a
// while, to give back what it keeps only to be fast: its in-memory caches (resources,
// pages kept for going back) and the UI process's free heap. The pages themselves stay
// loaded and signed in; only a later back navigation may load again.
#pragma once

#include <glib.h>

namespace solvane::gtk {

class ShellState;

class HiddenMemory {
public:
    /// How long every window must have been hidden, and no page loading, before the release.
    static constexpr guint QUIET_SECONDS = 20;

    explicit HiddenMemory(ShellState& shell) : shell_(shell) {}
    ~HiddenMemory();
    HiddenMemory(const HiddenMemory&) = delete;
    HiddenMemory& operator=(const HiddenMemory&) = delete;

    /// A window was built, shown, hidden or closed, or a page finished loading.
    void windows_changed();

private:
    static gboolean on_quiet(gpointer data);
    void release();
    [[nodiscard]] bool all_hidden() const;
    [[nodiscard]] bool any_loading() const;

    ShellState& shell_;
    guint timer_ = 0;
    // Released since the windows were last seen on screen: once per stay in the tray.
    bool released_ = false;
};

}  // namespace solvane::gtk
