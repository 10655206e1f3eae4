// What a window offers around its page, as a browser window does: the zoom, find,
// print, reload and history keys, the mouse's back and forward buttons, the find bar
// and the context menu the program trims. Everything here runs on the event-loop thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "shell/shell.h"
#include "shell/window_keys.h"

namespace solvane::gtk {

class WindowRecord;

/// The browser key of a key press (the key symbol and the modifiers held), if it is one.
[[nodiscard]] std::optional<BrowsingKey> browsing_key(guint keyval, GdkModifierType state);

/// The keys, buttons, find bar and context menu of one window. Owned by its WindowRecord,
/// built with it and gone with it.
class BrowsingControls {
public:
    /// Wires the controls into a window being built; the find bar lies over the page in `overlay`.
    BrowsingControls(WindowRecord& window, GtkOverlay* overlay, int zoom);
    ~BrowsingControls();
    BrowsingControls(const BrowsingControls&) = delete;
    BrowsingControls& operator=(const BrowsingControls&) = delete;

    /// Does what the key asks; false when the window has nothing to do for it.
    bool act(BrowsingKey key);
    /// Steps back (-1) or forward (+1) in the history when the window's history hook allows it.
    bool step_in_history(int direction);
    /// Whether a step back (-1) or forward (1) can go ahead now.
    [[nodiscard]] bool can_step(int direction) const;
    void open_find_bar();
    void close_find_bar();
    void find(bool backwards);
    void search_changed();
    void found(guint matches);
    void not_found();
    [[nodiscard]] bool find_bar_open() const;
    /// The user pressed a key or a mouse button in the window.
    void user_input();
    /// Trims the offered menu; false when nothing is left to show.
    bool trim_context_menu(WebKitContextMenu* menu);

private:
    /// The menu entry for back, forward, stop and reload, acting through the window; null for others.
    [[nodiscard]] WebKitContextMenuItem* own_menu_item(const ContextMenuEntry& entry);
    void zoom(ZoomStep step);
    void build_find_bar();
    void print();

    WindowRecord& window_;
    GtkOverlay* overlay_;                     // the find bar's place, owned by the window
    WebKitFindController* finder_ = nullptr;  // owned by the view
    GtkWidget* bar_ = nullptr;                // owned by the overlay
    GtkWidget* entry_ = nullptr;
    GtkWidget* status_ = nullptr;
};

/// Turns on spell checking in the configured languages, once per run. Called at the first key
/// or mouse button pressed in a window, ahead of the page: loading the dictionaries takes a
/// noticeable moment and several MiB, which a window nobody types in never pays; the key that
/// called it is already checked.
void enable_spell_checking(WebKitWebContext* context, const ShellConfig& config);

}  // namespace solvane::gtk
