#include "shell/gtk/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

constexpr const char* handler_name = "solvane";
constexpr const char* world_name = "solvane-bridge";

// Runs in the isolated world of built-in pages only. It trusts nothing in the
// event but the JSON text, and answers every call that carries one.
constexpr const char* world_script = R"js((() => {
  const handler = window.webkit.messageHandlers.solvane;
  const answer = (id, ok, value) => {
    let detail;
    try { detail = JSON.stringify({id, ok, value}); }
    catch (_) { detail = JSON.stringify({id, ok: false, value: "Antwort nicht darstellbar"}); }
    document.dispatchEvent(new CustomEvent("solvane:reply", {detail}));
  };
  document.addEventListener("solvane:invoke", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (call === null || typeof call !== "object") return;
    const id = call.id;
    let args;
    try { args = JSON.stringify(call.args === undefined ? null : call.args); }
    catch (_) { answer(id, false, "Ungültige Argumente"); return; }
    if (typeof call.name !== "string") { answer(id, false, "Ungültiger Befehl"); return; }
    handler.postMessage({name: call.name, args}).then((text) => {
      let value;
      try { value = JSON.parse(text); } catch (_) { answer(id, false, "Ungültige Antwort"); return; }
      answer(id, true, value);
    }, (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  });
})();)js";

// The WebKit reply and the script context to build its value in. Released only
// by `deliver`, on the loop thread: WebKit objects must not be dropped on a worker,
// so a reply still undelivered when the loop has ended is left to process exit.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void deliver(const ReplyTarget& target, bool ok, const std::string& text)
{
    if (ok) {
        auto value = GRef<JSCValue>::adopt(jsc_value_new_string(target.context, text.c_str()));
        webkit_script_message_reply_return_value(target.reply, value.get());
    } else {
        webkit_script_message_reply_return_error_message(target.reply, text.c_str());
    }
    webkit_script_message_reply_unref(target.reply);
    g_object_unref(target.context);
}

// Shared by every copy of the BridgeReply: the first answer wins, and a reply
// dropped unanswered answers with an error when the last copy goes.
class PendingReply {
public:
    PendingReply(std::shared_ptr<EventLoop> loop, WebKitScriptMessageReply* reply, JSCContext* context)
        : loop_(std::move(loop)),
          target_{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))}
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        try {
            answer(false, "Der Befehl wurde ohne Antwort beendet.");
        } catch (...) {
        }
    }

    void answer(bool ok, std::string text)
    {
        if (answered_.exchange(true)) return;
        if (loop_->on_loop_thread()) {
            deliver(target_, ok, text);
            return;
        }
        loop_->post([target = target_, ok, text = std::move(text)] { deliver(target, ok, text); });
    }

private:
    std::shared_ptr<EventLoop> loop_;
    std::atomic<bool> answered_{false};
    ReplyTarget target_;
};

std::optional<std::string> string_member(JSCValue* object, const char* name)
{
    auto member = GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
    GText text(jsc_value_to_string(member.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

GRef<WebKitUserContentManager> make_bridge_content_manager()
{
    auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Only in the isolated world: a handler in the page world would be reachable
    // from every page in the view, the cockpit included.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), handler_name, world_name);
    const char* allowed[] = {"solvane-app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new_for_world(
        world_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name,
        allowed, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
    return manager;
}

void handle_bridge_message(ShellState& shell, const WindowRecord& window, JSCValue* message,
                           WebKitScriptMessageReply* reply)
{
    auto pending = std::make_shared<PendingReply>(shell.loop, reply, jsc_value_get_context(message));
    try {
        // Checked here as well as by the injection rules: the view must be the main
        // window's and must show a built-in page right now.
        if (window.label() != "main" || !is_built_in_page(webkit_web_view_get_uri(window.view()))) {
            pending->answer(false, "Diese Seite darf keine Befehle aufrufen.");
            return;
        }
        std::optional<std::string> name, args;
        if (jsc_value_is_object(message)) {
            name = string_member(message, "name");
            args = string_member(message, "args");
        }
        if (!name || !args) {
            pending->answer(false, "Ungültiger Befehl");
            return;
        }
        BridgeReply answer = [pending](bool ok, std::string json_or_error) {
            pending->answer(ok, std::move(json_or_error));
        };
        const bool known = shell.program.command && shell.program.command(*name, *args, std::move(answer));
        if (!known) pending->answer(false, "Unbekannter Befehl: " + *name);
    } catch (...) {
        pending->answer(false, "Der Befehl ist fehlgeschlagen.");
    }
}

}  // namespace solvane::gtk
