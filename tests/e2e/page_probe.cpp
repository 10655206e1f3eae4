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
//
// Where no tool can type or click from outside (a Wayland compositor without a virtual keyboard,
// such as weston, whose headless output has no seat at all), the test's input goes through here
// too, as the toolkit's own key and button events, dispatched to the window as if the
// compositor had sent them. The first line then names the action instead of a page:
//   "@type PREFIX\nTEXT"      types TEXT into the window whose web view shows PREFIX…
//   "@key PREFIX\nNAME ..."   presses and releases keys by name (Return, Tab, F5, ctrl+r)
//   "@click PREFIX\nX Y"      a left click at X, Y of that web view
//   "@window PREFIX\nresize W H" | "maximize" | "unmaximize"   asks the compositor for it
//   "@windows"                the program's toplevels as JSON: title, mapped, active, width,
//                             height, maximized and the address their web view shows
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

GtkWindow* find_window(const std::string& prefix, WebKitWebView** view_out)
{
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window && !found; window = window->next) {
        if (!gtk_widget_get_mapped(GTK_WIDGET(window->data))) continue;
        if (WebKitWebView* view = find_view(GTK_WIDGET(window->data), prefix)) {
            found = GTK_WINDOW(window->data);
            *view_out = view;
        }
    }
    g_list_free(toplevels);
    return found;
}

void set_device(GdkEvent* event, bool keyboard)
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (!seat) return;
    if (GdkDevice* device = keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat))
        gdk_event_set_device(event, device);
}

guint32 event_time() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

void send_key(GtkWindow* window, guint keyval, guint modifiers)
{
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    guint8 group = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
        group = static_cast<guint8>(keys[0].group);
        if (keys[0].level == 1) modifiers |= GDK_SHIFT_MASK;
    }
    g_free(keys);
    char text[8] = {};
    if (const gunichar c = gdk_keyval_to_unicode(keyval); c && !(modifiers & GDK_CONTROL_MASK))
        text[g_unichar_to_utf8(c, text)] = '\0';
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.time = event_time();
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.group = group;
        event->key.string = g_strdup(type == GDK_KEY_PRESS ? text : "");
        event->key.length = static_cast<gint>(strlen(event->key.string));
        set_device(event, true);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The window takes the keyboard focus as when the compositor activates it.
void focus(GtkWindow* window, WebKitWebView* view)
{
    if (!gtk_window_has_toplevel_focus(window)) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->focus_change.in = TRUE;
        set_device(event, true);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    if (!gtk_widget_has_focus(GTK_WIDGET(view)) && !gtk_widget_is_ancestor(gtk_window_get_focus(window), GTK_WIDGET(view)))
        gtk_widget_grab_focus(GTK_WIDGET(view));
}

std::string act(const std::string& action, const std::string& prefix, const std::string& body)
{
    WebKitWebView* view = nullptr;
    GtkWindow* window = find_window(prefix, &view);
    if (!window) return "error\nno shown window shows " + prefix;
    if (action == "@type") {
        focus(window, view);
        for (const char* c = body.c_str(); *c; c = g_utf8_next_char(c))
            send_key(window, gdk_unicode_to_keyval(g_utf8_get_char(c)), 0);
        return "ok\nnull";
    }
    if (action == "@key") {
        focus(window, view);
        gchar** names = g_strsplit(body.c_str(), " ", -1);
        std::string error;
        for (gchar** name = names; *name && error.empty(); ++name) {
            if (!**name) continue;
            guint modifiers = 0;
            std::string key = *name;
            for (const auto& [text, mask] : {std::pair{"ctrl+", GDK_CONTROL_MASK}, std::pair{"alt+", GDK_MOD1_MASK},
                                             std::pair{"shift+", GDK_SHIFT_MASK}}) {
                if (key.starts_with(text)) {
                    modifiers |= mask;
                    key.erase(0, strlen(text));
                }
            }
            const guint keyval = gdk_keyval_from_name(key.c_str());
            if (keyval == GDK_KEY_VoidSymbol || keyval == 0)
                error = "no key named " + key;
            else
                send_key(window, keyval, modifiers);
        }
        g_strfreev(names);
        return error.empty() ? "ok\nnull" : "error\n" + error;
    }
    if (action == "@click") {
        double x = 0, y = 0;
        if (sscanf(body.c_str(), "%lf %lf", &x, &y) != 2) return "error\nno point";
        focus(window, view);
        GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
        for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.time = event_time();
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = x;
            event->button.y_root = y;
            event->button.button = 1;
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            set_device(event, false);
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        return "ok\nnull";
    }
    if (action == "@window") {
        int width = 0, height = 0;
        if (sscanf(body.c_str(), "resize %d %d", &width, &height) == 2)
            gtk_window_resize(window, width, height);
        else if (body == "maximize")
            gtk_window_maximize(window);
        else if (body == "unmaximize")
            gtk_window_unmaximize(window);
        else
            return "error\nno window action " + body;
        return "ok\nnull";
    }
    return "error\nno action " + action;
}

std::string windows()
{
    std::string json = "[";
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        WebKitWebView* view = find_view(GTK_WIDGET(window), "");
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        const char* title = gtk_window_get_title(window);
        gchar* title_json = g_strescape(title ? title : "", nullptr);
        gchar* uri_json = g_strescape(uri ? uri : "", nullptr);
        if (json.size() > 1) json += ",";
        json += "{\"title\":\"" + std::string(title_json) + "\",\"mapped\":" +
                (gtk_widget_get_mapped(GTK_WIDGET(window)) ? "true" : "false") + ",\"active\":" +
                (gtk_window_is_active(window) ? "true" : "false") + ",\"width\":" + std::to_string(width) +
                ",\"height\":" + std::to_string(height) + ",\"maximized\":" +
                (gtk_window_is_maximized(window) ? "true" : "false") + ",\"uri\":\"" + uri_json + "\"}";
        g_free(title_json);
        g_free(uri_json);
    }
    g_list_free(toplevels);
    return json + "]";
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
    if (prefix == "@windows") return answer(call, "ok\n" + windows());
    if (prefix.starts_with("@")) {
        const auto blank = prefix.find(' ');
        if (blank == std::string::npos) return answer(call, "error\nno page address");
        return answer(call, act(prefix.substr(0, blank), prefix.substr(blank + 1), body));
    }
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
