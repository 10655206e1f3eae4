// The benchmark floor: a GTK window with one web view and nothing else, serving the
// program's built-in pages under a scheme of its own with the same security policy
// header, so that it loads the very same page the program does.
//
//   bare-window [--tuned | --hidden] URI
//
// Default: WebKit's default settings, the window shown before the load (the naive floor).
// --tuned: the program's renderer choice: the DMA-BUF renderer off, hardware acceleration
// NEVER, and the window shown at the first committed load.
// --hidden: tuned, but the window is never shown: the floor of a page kept loaded in a
// window nobody sees (the program in the tray).
//
// Prints one line per event to stderr, with the CLOCK_MONOTONIC time in seconds:
//   bare toolkit <t>             the toolkit is up (gtk_init returned)
//   bare loading <t>             the web view has been asked to load the page (load_uri returned)
//   bare committed <t>
//   bare loaded <t> <uri>        load finished without an error
//   bare drawn <t>               the web view's first draw after load finished
//   bare failed <t> <uri> <error>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/config.h"
#include "ui/built_in_files.h"

namespace {

constexpr const char* bare_scheme = "bare-app";

struct Bare {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool tuned = false;
    bool hidden = false;
    bool loaded = false;
    bool drawn = false;
    std::string policy;
};

double now_seconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

void report(const char* event, const std::string& detail = {})
{
    std::fprintf(stderr, "bare %s %.6f%s%s\n", event, now_seconds(), detail.empty() ? "" : " ", detail.c_str());
}

const solvane::BuiltInFile* find_file(const char* uri)
{
    const std::string prefix = std::string(bare_scheme) + "://localhost";
    if (!uri || !g_str_has_prefix(uri, prefix.c_str())) return nullptr;
    const std::string_view path(uri + prefix.size());
    for (const auto& file : solvane::built_in_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& bare = *static_cast<Bare*>(data);
    const solvane::BuiltInFile* file = find_file(webkit_uri_scheme_request_get_uri(request));
    const std::string_view body = file ? file->bytes : std::string_view("Nicht gefunden\n");
    const std::string type(file ? file->mime_type : "text/plain; charset=utf-8");
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", bare.policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    if (bare.loaded && !bare.drawn) {
        bare.drawn = true;
        report("drawn");
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        report("committed");
        if (bare.tuned && !bare.hidden) gtk_widget_show(bare.window);
    } else if (event == WEBKIT_LOAD_FINISHED && !bare.loaded) {
        bare.loaded = true;
        const char* uri = webkit_web_view_get_uri(view);
        report("loaded", uri ? uri : "");
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    bare.loaded = true;  // not counted as loaded: the driver stops at "failed"
    report("failed", std::string(uri ? uri : "") + " " + (error ? error->message : ""));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool hidden = argc == 3 && std::strcmp(argv[1], "--hidden") == 0;
    const bool tuned = hidden || (argc == 3 && std::strcmp(argv[1], "--tuned") == 0);
    if (argc != 2 && !tuned) {
        std::fputs("usage: bare-window [--tuned | --hidden] URI\n", stderr);
        return 2;
    }
    // Read once per process by WebKit, so it goes first, as in the program.
    if (tuned) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    const char* uri = argv[argc - 1];
    gtk_init(nullptr, nullptr);
    report("toolkit");

    static Bare bare;
    bare.tuned = tuned;
    bare.hidden = hidden;
    bare.policy = solvane::page_security_policy();

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, bare_scheme, serve, &bare, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          bare_scheme);
    WebKitSettings* settings = webkit_settings_new();
    if (tuned) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);

    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(bare.window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(bare.window), 1280, 860);
    gtk_window_set_position(GTK_WINDOW(bare.window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
    gtk_widget_show(GTK_WIDGET(bare.view));
    g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(bare.view, "load-changed", G_CALLBACK(on_load_changed), &bare);
    g_signal_connect(bare.view, "load-failed", G_CALLBACK(on_load_failed), &bare);
    g_signal_connect_after(bare.view, "draw", G_CALLBACK(on_draw), &bare);

    if (!tuned) gtk_widget_show(bare.window);
    webkit_web_view_load_uri(bare.view, uri);
    // After the call, as the program's main window line comes after its first load_uri: the
    // call itself starts the page processes.
    report("loading");
    gtk_main();
    return 0;
}
