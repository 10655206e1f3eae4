// Downloads: the window's download hooks choose the destination and hear the end,
// exactly once per download. Everything here runs on the event-loop thread.
#include "shell/gtk/downloads.h"

#include <filesystem>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// Carried by each download. The hooks are copied when the download starts, so a
// download may end after its window has closed.
struct DownloadState {
    std::optional<Url> url;
    WindowHooks hooks;
    std::optional<std::filesystem::path> destination;
    bool failed = false;
    bool reported = false;
};

DownloadState& state_of(gpointer data) { return *static_cast<DownloadState*>(data); }

gboolean on_decide_destination(WebKitDownload* download, char* suggested_filename, gpointer data)
{
    auto& state = state_of(data);
    try {
        std::optional<std::filesystem::path> destination;
        if (state.url && state.hooks.download_requested)
            destination = state.hooks.download_requested(*state.url, std::filesystem::path(suggested_filename ? suggested_filename : ""));
        if (!destination || !destination->is_absolute()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        GErrorPtr error;
        GError* raw_error = nullptr;
        GText uri(g_filename_to_uri(destination->c_str(), nullptr, &raw_error));
        error.reset(raw_error);
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        state.destination = destination;
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri.get());
    } catch (...) {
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
        std::optional<std::filesystem::path> path = state.destination;
        if (const char* uri = webkit_download_get_destination(download)) {
            GText file(g_filename_from_uri(uri, nullptr, nullptr));
            if (file) path = std::filesystem::path(file.get());
        }
        if (state.hooks.download_finished) state.hooks.download_finished(*state.url, path, !state.failed);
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
        if (window) state->hooks = window->hooks();
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
        // Nobody asked for it, or nobody can be told: not saved.
        if (!state->url || !state->hooks.download_requested) webkit_download_cancel(download);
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

}  // namespace solvane::gtk
