// One HTTPS GET on libsoup 3, the web engine's own HTTP library, with the system's TLS trust
// as GLib's TLS backend reads it and GLib's default proxy resolver: the window's pages go the
// same way and trust the same certificates, so a company CA or proxy set up the desktop's way
// serves both or neither.
//
// The trust is read afresh for each call and let go after it. GLib's own default database
// would stay in this process for good (about 4 MiB of parsed certificates, in the worker
// thread's malloc arena), although the window's pages are verified in the web engine's
// network process, which reads the same trust for itself.
//
// A libsoup session belongs to the thread-default main context it was made in, and the
// exchange has to be driven by iterating that context. So every call makes a context of its
// own, pushes it as this thread's default for the call, and runs it until the answer is in
// or the deadline has passed; a session of its own per call also means that no connection
// outlives the call. Nothing here needs the toolkit: it runs on any thread, before GTK too.
#include "shell/https.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, FreeError>;

// How much of the body one read asks for.
constexpr std::size_t READ_CHUNK = 16 * 1024;
// After the deadline has cancelled the exchange, how long a step may take to wind down before
// it is left behind (a proxy resolver that ignores the cancellation, for one).
constexpr std::chrono::milliseconds WIND_DOWN{250};

// How many ready sources the call's context still runs once the call is over.
constexpr int MAX_WIND_UP_ROUNDS = 100;

// This call's own main context, this thread's default while the call runs.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext()
    {
        // What the call's objects left to do on it (closing the connection they no longer
        // hold, for one) runs now: left undone, it would keep the connection, its socket, its
        // TLS session and its trust database alive for good.
        for (int round = 0; round < MAX_WIND_UP_ROUNDS && g_main_context_iteration(context_, FALSE); ++round) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;
    [[nodiscard]] GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// One asynchronous step (sending, or one read) and its result. Held by the call and by the
// pending callback, so a callback that still comes after the call has given up on it finds
// its record and its buffer alive.
struct Step {
    bool done = false;
    Ref<GAsyncResult> result;
    std::vector<char> buffer;
};

void on_step_done(GObject*, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<std::shared_ptr<Step>> step(static_cast<std::shared_ptr<Step>*>(data));
    (*step)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    (*step)->done = true;
}

// The callback's own reference to the step, handed over as its user data.
[[nodiscard]] gpointer hold(const std::shared_ptr<Step>& step) { return new std::shared_ptr<Step>(step); }

// The deadline of the whole exchange, as sources on the call's context: at the deadline the
// exchange is cancelled; a little later the waiting stops, wound down or not.
class Deadline {
public:
    Deadline(GMainContext* context, Clock::time_point deadline, GCancellable* cancellable)
        : cancellable_(cancellable)
    {
        using std::chrono::milliseconds;
        constexpr milliseconds::rep longest = G_MAXUINT - WIND_DOWN.count();
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        const auto ms = static_cast<guint>(std::clamp<milliseconds::rep>(left, 0, longest));
        cancel_ = add(context, ms, on_cancel);
        give_up_ = add(context, ms + static_cast<guint>(WIND_DOWN.count()), on_give_up);
    }
    ~Deadline()
    {
        for (GSource* source : {cancel_, give_up_}) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    /// Runs the context until the step is done; false when the waiting was given up.
    [[nodiscard]] bool wait(GMainContext* context, const Step& step)
    {
        while (!step.done && !given_up_) g_main_context_iteration(context, TRUE);
        return step.done;
    }

private:
    GSource* add(GMainContext* context, guint ms, GSourceFunc callback)
    {
        GSource* source = g_timeout_source_new(ms);
        g_source_set_callback(source, callback, this, nullptr);
        g_source_attach(source, context);
        return source;
    }
    static gboolean on_cancel(gpointer data)
    {
        g_cancellable_cancel(static_cast<Deadline*>(data)->cancellable_);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_give_up(gpointer data)
    {
        static_cast<Deadline*>(data)->given_up_ = true;
        return G_SOURCE_REMOVE;
    }

    GCancellable* cancellable_;
    GSource* cancel_ = nullptr;
    GSource* give_up_ = nullptr;
    bool given_up_ = false;
};

// The system trust, read afresh: an instance of the class the TLS backend makes its default
// database of (the parent of its file database class, as in GLib's GnuTLS and OpenSSL
// backends), so it trusts exactly what the default database would. Absent when the backend
// is built another way: then the default database serves.
[[nodiscard]] Ref<GTlsDatabase> fresh_system_trust(GTlsBackend* backend)
{
    const GType file_type = g_tls_backend_get_file_database_type(backend);
    const GType system_type = file_type ? g_type_parent(file_type) : G_TYPE_INVALID;
    if (!system_type || system_type == G_TYPE_TLS_DATABASE || G_TYPE_IS_ABSTRACT(system_type) ||
        !g_type_is_a(system_type, G_TYPE_TLS_DATABASE) || !g_type_is_a(system_type, G_TYPE_INITABLE))
        return nullptr;
    GError* raw = nullptr;
    Ref<GTlsDatabase> trust(static_cast<GTlsDatabase*>(g_initable_new(system_type, nullptr, &raw, nullptr)));
    const ErrorPtr error(raw);
    return trust;
}

// The trust database of the calls under way. A TLS connection asks the backend for its
// default database while it is being made, before it is told which one to use, and that
// default stays for good once made: so while calls run, the fresh database stands in as the
// default, and the last call to end takes it back.
class LentTrust {
public:
    LentTrust()
    {
        const std::lock_guard lock(mutex_);
        GTlsBackend* backend = g_tls_backend_get_default();
        if (users_++ == 0) {
            lent_ = fresh_system_trust(backend);
            if (lent_) g_tls_backend_set_default_database(backend, lent_.get());
        }
        trust_.reset(lent_ ? static_cast<GTlsDatabase*>(g_object_ref(lent_.get()))
                           : g_tls_backend_get_default_database(backend));
    }
    ~LentTrust()
    {
        trust_.reset();
        const std::lock_guard lock(mutex_);
        if (--users_ == 0 && lent_) {
            g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
            lent_.reset();
        }
    }
    LentTrust(const LentTrust&) = delete;
    LentTrust& operator=(const LentTrust&) = delete;
    [[nodiscard]] GTlsDatabase* get() const { return trust_.get(); }

private:
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline Ref<GTlsDatabase> lent_;
    Ref<GTlsDatabase> trust_;
};

[[nodiscard]] bool is_success(guint status) { return status >= 200 && status <= 299; }

// The first Location header, as sent: libsoup's own lookup leaves open which of several it gives.
[[nodiscard]] std::optional<std::string> first_location(SoupMessage* message)
{
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strcasecmp(name, "Location") == 0) return std::string(value);
    }
    return std::nullopt;
}

// Reads the body to its end; false when it breaks off, runs past the deadline or over the limit.
[[nodiscard]] bool read_body(GMainContext* context, GInputStream* stream, GCancellable* cancellable,
                             Deadline& deadline, std::size_t max_body, std::string& body)
{
    for (;;) {
        // One byte beyond the limit tells a body of exactly the limit from a longer one.
        const std::size_t wanted = std::min(READ_CHUNK, max_body - body.size() + 1);
        auto step = std::make_shared<Step>();
        step->buffer.resize(wanted);
        g_input_stream_read_async(stream, step->buffer.data(), wanted, G_PRIORITY_DEFAULT, cancellable, on_step_done,
                                  hold(step));
        if (!deadline.wait(context, *step)) return false;
        GError* raw = nullptr;
        const gssize read = g_input_stream_read_finish(stream, step->result.get(), &raw);
        const ErrorPtr error(raw);
        if (read < 0) return false;
        if (read == 0) return true;
        if (static_cast<std::size_t>(read) > max_body - body.size()) return false;
        body.append(step->buffer.data(), static_cast<std::size_t>(read));
    }
}

// A proxy named with credentials in its address (GIO hands them over decoded) gets them with
// the tunnel request at once, as Basic credentials, not only after it has asked for them.
// Connected after libsoup's own handler, which clears the header when it has no credentials
// of its own to send; credentials it does send (after a challenge) are left alone.
void on_tunnel_starting(SoupMessage* tunnel, gpointer)
{
    GSocketAddress* address = soup_message_get_remote_address(tunnel);
    if (!G_IS_PROXY_ADDRESS(address)) return;
    const char* user = g_proxy_address_get_username(G_PROXY_ADDRESS(address));
    const char* password = g_proxy_address_get_password(G_PROXY_ADDRESS(address));
    SoupMessageHeaders* headers = soup_message_get_request_headers(tunnel);
    if (!user || !*user || soup_message_headers_get_one(headers, "Proxy-Authorization")) return;
    try {
        const std::string credentials = std::string(user) + ":" + (password ? password : "");
        const std::unique_ptr<gchar, decltype(&g_free)> token(
            g_base64_encode(reinterpret_cast<const guchar*>(credentials.data()), credentials.size()), g_free);
        soup_message_headers_replace(headers, "Proxy-Authorization", ("Basic " + std::string(token.get())).c_str());
    } catch (...) {
        // Out of memory: the tunnel request goes without them.
    }
}

void on_request_queued(SoupSession*, SoupMessage* message, gpointer)
{
    if (g_strcmp0(soup_message_get_method(message), SOUP_METHOD_CONNECT) == 0)
        g_signal_connect_after(message, "starting", G_CALLBACK(on_tunnel_starting), nullptr);
}

// The whole exchange, on a main context and a session of its own.
[[nodiscard]] HttpsAnswer exchange(const HttpsRequest& request)
{
    if (!std::string_view(request.url).starts_with("https://") || Clock::now() >= request.deadline) return {};

    // Taken before this call's context is pushed: GIO makes these once per process, and the
    // desktop's proxy resolver watches its settings from the context current when it is made,
    // which must be the program's main loop, not a context that ends with this call.
    GProxyResolver* proxies = g_proxy_resolver_get_default();
    const LentTrust trust;
    if (!trust.get()) return {};

    const OwnContext context;
    const Ref<SoupSession> session(soup_session_new_with_options("user-agent", request.user_agent.c_str(),
                                                                 "proxy-resolver", proxies, "tls-database",
                                                                 trust.get(), nullptr));
    // No Accept-Encoding: the request carries nothing but Host, User-Agent and Accept.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    g_signal_connect(session.get(), "request-queued", G_CALLBACK(on_request_queued), nullptr);
    const Ref<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, request.url.c_str()));
    if (!message) return {};
    // The caller follows redirects itself, with its own URL parser and one deadline for all.
    soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", "*/*");

    const Ref<GCancellable> cancellable(g_cancellable_new());
    Deadline deadline(context.get(), request.deadline, cancellable.get());
    auto sent = std::make_shared<Step>();
    soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_step_done,
                            hold(sent));
    if (!deadline.wait(context.get(), *sent)) return {};
    GError* raw = nullptr;
    const Ref<GInputStream> stream(soup_session_send_finish(session.get(), sent->result.get(), &raw));
    const ErrorPtr error(raw);
    // Only an answer that came over TLS from the host is the host's: a proxy that refuses the
    // tunnel (407, 502) has a status too, but the host never said a word.
    HttpsAnswer answer;
    if (stream && soup_message_get_tls_peer_certificate(message.get())) {
        answer.status = static_cast<int>(soup_message_get_status(message.get()));
        answer.location = first_location(message.get());
        if (is_success(soup_message_get_status(message.get()))) {
            answer.body_complete =
                read_body(context.get(), stream.get(), cancellable.get(), deadline, request.max_body, answer.body);
        }
    }
    // Closing a body not read to its end would read the rest first: cancelled, it just ends.
    g_cancellable_cancel(cancellable.get());
    if (stream) g_input_stream_close(stream.get(), cancellable.get(), nullptr);
    return answer;
}

}  // namespace

HttpsAnswer https_get(const HttpsRequest& request)
{
    HttpsAnswer answer = exchange(request);
    // The TLS handshake and the certificate checks leave megabytes freed but held in this
    // thread's malloc arena, which no other thread's allocations reuse: give them back.
    malloc_trim(0);
    return answer;
}

}  // namespace solvane::platform
