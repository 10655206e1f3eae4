// The program's windows: the main window, bringing it to the front, and the one
// policy that every window of the program follows.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/expected.h"
#include "shell/shell.h"

namespace solvane {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view EXTRA_WINDOW_PREFIX = "ansicht-";

/// The creation line's values: "Some(true)", "Some(PhysicalPosition { x: 1, y: 2 })" or "None".
[[nodiscard]] std::string render_visibility(const expected<bool, ShellError>& value);
[[nodiscard]] std::string render_position(const expected<PhysicalPosition, ShellError>& value);
[[nodiscard]] std::string render_size(const expected<PhysicalSize, ShellError>& value);

/// Builds the main window on the setup page, hidden and unfocused for a quiet start.
expected<void, ShellError> create_main_window(App& app, bool autostart);
/// Logs, then un-minimises, shows and focuses the main window if there is one.
void bring_main_window_to_front(App& app);

/// What the program decides for each of its windows, in one place: the navigation policy
/// (and its log lines), new windows, downloads, the pages of the recovery, zoom, history,
/// the context menu, notifications, the title and quitting.
class ProgramWindow final : public WindowPolicy {
public:
    ProgramWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}

    Decision classify(const Url& url) override;
    bool frame_may_load(const Url& url) override;
    std::optional<Url> local_address(const Url& url) override;
    bool history_step(const Url& current, const Url& target) override;
    bool may_notify(const Url& page) override;

    bool navigation(const Url& url, Initiator by) override;
    void page_load(PageLoad event, const Url& url) override;
    std::optional<Url> load_failed(const Url& url, LoadFailure failure) override;
    std::optional<Url> display_ended(const Url& url) override;
    std::optional<WindowSpec> new_window(const Url& url, const WindowFeatures& features) override;
    std::optional<std::filesystem::path> download_requested(const Url& url, const std::filesystem::path& proposed,
                                                            DownloadCause cause) override;
    void download_finished(const Url& url, const std::optional<std::filesystem::path>& path, bool succeeded) override;
    NotificationText notification_text(const Url& page, std::string_view title, std::string_view body) override;
    void notification_clicked() override;

    std::optional<int> zoom(ZoomStep step, int current) override;
    std::optional<std::vector<ContextMenuEntry>> context_menu(const std::vector<ContextMenuEntry>& offered) override;
    std::optional<std::string> title(std::string_view page_title) override;
    void quit() override;

private:
    App& app_;
    std::string label_;
};

/// Puts the program's policy and the window's remembered zoom on a window about to be built
/// (its label set).
void attach_window_policy(WindowSpec& spec, App& app);

/// A window's navigation (ProgramWindow::navigation): true lets the window load the URL.
/// A window in a failure episode (`label`) leaves out the lines of its quiet retries.
bool on_navigation(App& app, const Url& url, std::string_view label = {});
/// The same, knowing who asked: without the user's gesture, a page hands its window over at
/// most once in UNASKED_HAND_OVER_CALM, and never replaces a sign-in that waits for its return.
bool on_navigation(App& app, const Url& url, std::string_view label, Initiator by);
/// A page asks for a new window: an extra cockpit window for the page's request, or none
/// (another site goes to the browser).
[[nodiscard]] std::optional<WindowSpec> on_new_window(App& app, const Url& url, const WindowFeatures& features);
/// A download at its start: where to save, or absent to cancel (also a download that
/// neither the user nor the window's own page began).
std::optional<std::filesystem::path> on_download_requested(App& app, const Url& url,
                                                           const std::filesystem::path& proposed,
                                                           DownloadCause cause = DownloadCause::UserAction);
/// The file manager opens for a saved file at most once in this time.
inline constexpr std::chrono::seconds REVEAL_INTERVAL{5};
/// A download at its end: shows a saved file in the file manager (at most once per
/// REVEAL_INTERVAL); a failed download is logged.
void on_download_finished(App& app, const std::optional<std::filesystem::path>& path, bool succeeded);
/// The title of an extra window for the title of its page: "{page title} – Solvane".
[[nodiscard]] std::string window_title(std::string_view page_title);
/// The name a download is told by: the saved file's, else the last part of its address.
[[nodiscard]] std::string download_display_name(const Url& url, const std::optional<std::filesystem::path>& path);
/// Ends the program in order (Ctrl+Q in any window, the tray's quit entry).
void quit_program(App& app);
/// A page load of a window: one log line.
void on_page_load(App& app, std::string_view label, PageLoad event, const Url& url);

}  // namespace solvane
