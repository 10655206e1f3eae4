// Downloads: the window's policy chooses the destination and hears the end,
// exactly once per download. Everything here runs on the event-loop thread.
//
// WebKit writes a download to the destination plus a suffix of its own and renames it at the
// end, following whatever entry is there: a link planted at "name.wkdownload" in the user's
// download folder would take the bytes elsewhere. So each download is saved into a fresh
// private folder of ours (0700, a random name beside the destination, on the same file
// system), and the finished file is then moved to the name the hook chose, or the first free
// "name (n)", by a move that never replaces an entry.
//
// Pages start downloads by navigating, and so may a frame of another site inside the cockpit.
// The hook hears what let each one begin: the user's key or button press in the window
// shortly before, the window's own page turning out to be a file, or neither.
#include "shell/gtk/downloads.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/file_io.h"
#include "shell/files.h"
#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// How long after the user's key or button press a page may start a download.
constexpr gint64 GESTURE_MICROSECONDS = 10 * G_USEC_PER_SEC;
constexpr const char* GATE_KEY = "solvane-download-gate";

// What a view has done that lets a download go on.
struct DownloadGate {
    gint64 last_gesture = 0;  // monotonic, in microseconds; 0: never
    gint64 page_download = 0;  // when a response of the page itself was decided as a download
};

DownloadGate& gate_of(WebKitWebView* view)
{
    auto* gate = static_cast<DownloadGate*>(g_object_get_data(G_OBJECT(view), GATE_KEY));
    if (!gate) {
        gate = new DownloadGate;
        g_object_set_data_full(G_OBJECT(view), GATE_KEY, gate, [](gpointer p) { delete static_cast<DownloadGate*>(p); });
    }
    return *gate;
}

gboolean on_gesture(GtkWidget* widget, GdkEvent*, gpointer)
{
    gate_of(WEBKIT_WEB_VIEW(widget)).last_gesture = g_get_monotonic_time();
    return FALSE;  // the page and the window's keys see the event as before
}

// What let a download of the view begin; a page download is counted once.
DownloadCause cause_in(WebKitWebView* view)
{
    if (!view) return DownloadCause::Unprompted;
    auto& gate = gate_of(view);
    const gint64 now = g_get_monotonic_time();
    if (gate.page_download != 0 && now - gate.page_download <= GESTURE_MICROSECONDS) {
        gate.page_download = 0;
        return DownloadCause::PageItself;
    }
    if (gate.last_gesture != 0 && now - gate.last_gesture <= GESTURE_MICROSECONDS) return DownloadCause::UserAction;
    return DownloadCause::Unprompted;
}

// Carried by each download. The window's policy is kept from the download's start, so a
// download may end after its window has closed.
struct DownloadState {
    std::optional<Url> url;
    DownloadCause cause = DownloadCause::Unprompted;
    std::shared_ptr<WindowPolicy> policy;
    std::optional<std::filesystem::path> destination;  // the name the policy chose
    std::optional<std::filesystem::path> private_folder;
    bool failed = false;
    bool reported = false;

    ~DownloadState() { remove_private_folder(); }
    // Whatever WebKit left in it (a partial file, its own temporary file) goes with it.
    void remove_private_folder()
    {
        if (!private_folder) return;
        std::error_code error;
        std::filesystem::remove_all(*private_folder, error);
        private_folder.reset();
    }
};

DownloadState& state_of(gpointer data) { return *static_cast<DownloadState*>(data); }

std::optional<std::filesystem::path> make_private_folder(const std::filesystem::path& beside)
{
    std::string pattern = (beside / ".solvane-download-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // 0700, a name nobody else has
    return std::filesystem::path(pattern);
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested_filename, gpointer data)
{
    auto& state = state_of(data);
    try {
        // A redirected download is judged by where it ends.
        if (WebKitURIResponse* response = webkit_download_get_response(download)) {
            if (const char* final_uri = webkit_uri_response_get_uri(response)) state.url = parse_url(final_uri);
        }
        std::optional<std::filesystem::path> destination;
        if (state.url && state.policy)
            destination = state.policy->download_requested(
                *state.url, std::filesystem::path(suggested_filename ? suggested_filename : ""), state.cause);
        if (!destination || !destination->is_absolute() || !destination->has_filename()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        state.destination = destination;
        state.private_folder = make_private_folder(destination->parent_path());
        if (!state.private_folder) {
            state.failed = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        GError* raw_error = nullptr;
        GText uri(g_filename_to_uri((*state.private_folder / destination->filename()).c_str(), nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!uri) {
            state.failed = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri.get());
    } catch (...) {
        state.failed = true;
        webkit_download_cancel(download);
    }
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { state_of(data).failed = true; }

// WebKit emits `finished` after `failed` as well: the one place that reports.
void on_finished(WebKitDownload* download, gpointer data)
{
    auto& state = state_of(data);
    try {
        if (state.reported || !state.url) return;
        state.reported = true;
        // Refused by the hook, the path is unknown; else it is the name the file was meant for.
        bool succeeded = !state.failed && state.destination.has_value();
        std::optional<std::filesystem::path> path = state.destination;
        if (succeeded) {
            std::optional<std::filesystem::path> saved;
            if (const char* uri = webkit_download_get_destination(download)) {
                GText file(g_filename_from_uri(uri, nullptr, nullptr));
                if (file) saved = std::filesystem::path(file.get());
            }
            // Only the file in our own folder is moved; the name is taken free at the move.
            const auto limit = download_name_limit(platform::file_name_limit());
            std::optional<std::filesystem::path> moved;
            if (saved && state.private_folder && saved->parent_path() == *state.private_folder)
                moved = move_into_free_path(*saved, state.destination->parent_path(),
                                            state.destination->filename().string(), limit);
            if (moved)
                path = moved;
            else
                succeeded = false;
        }
        state.remove_private_folder();
        if (state.policy) state.policy->download_finished(*state.url, path, succeeded);
    } catch (...) {
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    try {
        auto& shell = *static_cast<ShellState*>(data);
        auto* state = new DownloadState;
        g_object_set_data_full(G_OBJECT(download), "download-state", state,
                               [](gpointer p) { delete static_cast<DownloadState*>(p); });
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        state->url = parse_url(uri ? uri : "");
        WebKitWebView* view = webkit_download_get_web_view(download);
        WindowRecord* window = view ? shell.find(view) : nullptr;
        if (window) state->policy = window->policy();
        state->cause = cause_in(view);
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
        // Nobody asked for it, or nobody can be told: not saved.
        if (!state->url || !state->policy) webkit_download_cancel(download);
        if (window) window->on_download_started();
    } catch (...) {
        webkit_download_cancel(download);
    }
}

}  // namespace

void watch_downloads(ShellState& shell)
{
    g_signal_connect(shell.context.get(), "download-started", G_CALLBACK(on_download_started), &shell);
}

void watch_gestures(WebKitWebView* view)
{
    (void)gate_of(view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_gesture), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_gesture), nullptr);
    g_signal_connect(view, "touch-event", G_CALLBACK(on_gesture), nullptr);
}

void page_response_downloads(WebKitWebView* view)
{
    gate_of(view).page_download = g_get_monotonic_time();
}

}  // namespace solvane::gtk
