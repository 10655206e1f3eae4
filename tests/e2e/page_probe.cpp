// A GTK module for the end-to-end tests. Loaded into the real program through GTK_MODULES, it
// runs a test's script in the program's own web view, as the program itself runs scripts there
// (WebKit's script evaluation, which the page's security policy does not govern), and answers
// the result. The program knows nothing of it; nothing of it is built into the program.
//
// SOLVANE_PAGE_PROBE names a Unix socket to listen on. A test connects, sends the beginning of
// the address of the page to run in, a newline and the body of an async function, and closes
// its sending side; the answer is "ok\n" and the function's result as JSON, or "error\n" and a
// reason. Processes started later with the same environment (WebKit's) find the socket taken
// and do nothing.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

struct Call {
    GSocketConnection* connection = nullptr;
    GByteArray* request = g_byte_array_new();
    guint8 buffer[65536];

    ~Call()
    {
        g_byte_array_unref(request);
        g_object_unref(connection);
    }
};

void answer(Call* call, const std::string& text)
{
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(call->connection));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(call->connection), nullptr, nullptr);
    delete call;
}

WebKitWebView* find_view(GtkWidget* widget, const std::string& prefix)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
        return uri && std::string(uri).starts_with(prefix) ? WEBKIT_WEB_VIEW(widget) : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) found = find_view(GTK_WIDGET(child->data), prefix);
    g_list_free(children);
    return found;
}

void on_result(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        answer(call, std::string("error\n") + (error ? error->message : "no result"));
        g_clear_error(&error);
        return;
    }
    char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
    answer(call, std::string("ok\n") + (json ? json : "null"));
    g_free(json);
    g_object_unref(value);
}

void run(Call* call)
{
    const std::string request(reinterpret_cast<const char*>(call->request->data), call->request->len);
    const auto newline = request.find('\n');
    if (newline == std::string::npos) return answer(call, "error\nno page address");
    const std::string prefix = request.substr(0, newline);
    const std::string body = request.substr(newline + 1);
    WebKitWebView* view = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window && !view; window = window->next)
        view = find_view(GTK_WIDGET(window->data), prefix);
    g_list_free(toplevels);
    if (!view) return answer(call, "error\nno web view shows " + prefix);
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_result, call);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<Call*>(data);
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (count < 0) return answer(call, "error\nreading the request failed");
    if (count == 0) return run(call);
    g_byte_array_append(call->request, call->buffer, static_cast<guint>(count));
    g_input_stream_read_async(G_INPUT_STREAM(stream), call->buffer, sizeof call->buffer, G_PRIORITY_DEFAULT, nullptr,
                              on_read, call);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer)
{
    auto* call = new Call;
    call->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read_async(in, call->buffer, sizeof call->buffer, G_PRIORITY_DEFAULT, nullptr, on_read, call);
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***)
{
    const char* path = g_getenv("SOLVANE_PAGE_PROBE");
    if (!path || !*path) return;
    GSocketAddress* address = g_unix_socket_address_new(path);
    GSocketService* service = g_socket_service_new();
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(address);
    if (!listening) {
        g_object_unref(service);
        return;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service);  // lives as long as the process
}
