// What every program window offers around its page, as users know it from a browser:
// zoom remembered per window, steps back and forward that stay within the open
// cockpit, and a context menu without what makes no sense here, in German.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/zoom.h"
#include "shell/shell.h"

namespace solvane {

struct App;

/// The zoom file, beside the settings file.
inline constexpr std::string_view ZOOM_FILE_NAME = ".zoom.json";

/// The zoom of each window label, read from the zoom file at its first use and written back
/// (whole, atomically) on a worker thread after each change. Safe from any thread.
class ZoomMemory {
public:
    /// The remembered zoom of a label in percent; ZOOM_NORMAL when none.
    [[nodiscard]] int level(Shell& shell, std::string_view label);
    /// Remembers a label's zoom and has the file written.
    void remember(Shell& shell, std::string_view label, int percent);

private:
    void load(Shell& shell);  // with mutex_ held
    void write(Shell& shell);

    std::mutex mutex_;
    bool loaded_ = false;
    ZoomLevels levels_;
    // Writes run one at a time, and each writes the levels as they are when it runs.
    std::mutex write_mutex_;
};

/// The zoom file's path; absent when the configuration folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> zoom_file_path(Shell& shell);

/// The zoom keys in the window with this label: the next level, remembered.
[[nodiscard]] int on_zoom(App& app, std::string_view label, ZoomStep step, int current);
/// Back and forward: may the user step from the page shown to `target`.
[[nodiscard]] bool on_history_step(App& app, const Url& current, const Url& target);

/// The German label of an entry the program keeps; absent for one it leaves out
/// (new windows and tabs, saving a linked page, the inspector, the toolkit's submenus).
[[nodiscard]] std::optional<std::string_view> context_menu_label(ContextAction action);
/// The context menu to show for the offered one: entries left out, the others labelled in
/// German (a spelling suggestion keeps its word), no separator at either end or twice in a row.
[[nodiscard]] std::vector<ContextMenuEntry> context_menu(const std::vector<ContextMenuEntry>& offered);

/// The find bar's German texts.
[[nodiscard]] FindBarTexts find_bar_texts();

}  // namespace solvane
