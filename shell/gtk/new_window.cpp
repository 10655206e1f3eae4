// Windows that pages ask for (links with a target, window.open).
//
// WebKit wants the new view at once, from the `create` signal, but tells the
// requested position and size only after `create` has returned. So `create`
// answers with a bare view related to the opener and holds every navigation
// decision of it; right after, the opener's policy sees the URL and
// the features, and answers with the window to build for it, or with none. The
// shell builds that window around the waiting view: the page's window.open()
// then gets the real window (opener, name and form posts intact) and the held
// decisions go through the new window's own policy. Otherwise the view is
// dropped unused.
#include <algorithm>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

gboolean hold_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    try {
        static_cast<PendingView*>(data)->held.emplace_back(GRef<WebKitPolicyDecision>::share(decision), type);
    } catch (...) {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean refuse_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer)
{
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

struct ResolveCall {
    std::weak_ptr<ShellState> shell;
    PendingView* pending;
};

gboolean resolve(gpointer data)
{
    const auto* call = static_cast<ResolveCall*>(data);
    try {
        if (auto shell = call->shell.lock()) shell->resolve_pending(call->pending);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

std::optional<int> feature(int value)
{
    // WebKit reports a feature the page did not give as 0.
    return value != 0 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

GtkWidget* WindowRecord::on_create(WebKitNavigationAction* action)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = parse_url(uri ? uri : "");
    if (!url) return nullptr;

    auto pending = std::make_unique<PendingView>(id_, std::move(*url));
    auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    pending->view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", view_.get(), "settings", shell_.settings.get(), "user-content-manager",
        content.get(), nullptr)));
    WebKitWebView* view = pending->view.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(hold_decision), pending.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), pending.get());

    auto* call = new ResolveCall{shell_.weak_from_this(), pending.get()};
    shell_.pending_views.push_back(std::move(pending));
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, resolve, call, [](gpointer data) { delete static_cast<ResolveCall*>(data); });
    // WebKit takes the view without a reference of its own; the pending entry keeps it.
    return GTK_WIDGET(view);
}

void ShellState::resolve_pending(PendingView* pending)
{
    auto found = std::find_if(pending_views.begin(), pending_views.end(),
                              [&](const auto& entry) { return entry.get() == pending; });
    if (found == pending_views.end()) return;
    std::unique_ptr<PendingView> entry = std::move(*found);
    pending_views.erase(found);

    // The opener's policy answers with the window to build, or with none.
    std::optional<WindowSpec> answer;
    if (WindowRecord* opener = find(entry->opener_id)) {
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(entry->view.get()), &geometry);
        const WindowFeatures features{feature(geometry.x), feature(geometry.y), feature(geometry.width),
                                      feature(geometry.height)};
        const auto policy = opener->policy();  // a copy: the policy may close its own window
        try {
            answer = policy->new_window(entry->url, features);
        } catch (...) {
            answer.reset();
        }
    }
    if (answer) {
        if (WindowRecord* window = adopt_view(std::move(*answer), *entry)) {
            for (auto& [decision, type] : entry->held) window->decide(decision.get(), type);
            return;
        }
    }
    for (auto& held : entry->held) webkit_policy_decision_ignore(held.first.get());
    if (entry->view) {
        // Unused: nothing may load in it while WebKit lets go of it.
        g_signal_handlers_disconnect_by_data(entry->view.get(), entry.get());
        g_signal_connect(entry->view.get(), "decide-policy", G_CALLBACK(refuse_decision), nullptr);
        g_signal_connect(entry->view.get(), "permission-request", G_CALLBACK(deny_permission), nullptr);
    }
}

}  // namespace solvane::gtk
