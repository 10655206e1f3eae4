#include "shell/gtk/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// A JavaScript string literal of any UTF-8 text.
std::string js_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string world_name(const ShellConfig& config) { return config.bridge.handler + "-bridge"; }

// Runs in the isolated world of built-in pages only. It trusts nothing in the
// event but the JSON text, and answers every call that carries one.
std::string world_script(const ShellConfig& config)
{
    const ShellTexts& texts = config.texts;
    return "(() => {\n"
           "  const handler = window.webkit.messageHandlers[" + js_string(config.bridge.handler) + "];\n"
           R"js(  const answer = (id, ok, value) => {
    let detail;
    try { detail = JSON.stringify({id, ok, value}); }
    catch (_) { detail = JSON.stringify({id, ok: false, value: )js" + js_string(texts.answer_unrepresentable) + R"js(}); }
    document.dispatchEvent(new CustomEvent()js" + js_string(config.bridge.reply_event) + R"js(, {detail}));
  };
  document.addEventListener()js" + js_string(config.bridge.invoke_event) + R"js(, (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (call === null || typeof call !== "object") return;
    const id = call.id;
    let args;
    try { args = JSON.stringify(call.args === undefined ? null : call.args); }
    catch (_) { answer(id, false, )js" + js_string(texts.arguments_invalid) + R"js(); return; }
    if (typeof call.name !== "string") { answer(id, false, )js" + js_string(texts.command_invalid) + R"js(); return; }
    handler.postMessage({name: call.name, args}).then((text) => {
      let value;
      try { value = JSON.parse(text); } catch (_) { answer(id, false, )js" + js_string(texts.answer_invalid) + R"js(); return; }
      answer(id, true, value);
    }, (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  });
})();)js";
}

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
    PendingReply(std::shared_ptr<EventLoop> loop, WebKitScriptMessageReply* reply, JSCContext* context,
                 std::string unanswered)
        : loop_(std::move(loop)),
          unanswered_(std::move(unanswered)),
          target_{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))}
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        try {
            answer(false, unanswered_);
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
    std::string unanswered_;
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

std::string bridge_signal(const ShellConfig& config)
{
    return "script-message-with-reply-received::" + config.bridge.handler;
}

GRef<WebKitUserContentManager> make_bridge_content_manager(const ShellConfig& config)
{
    auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Only in the isolated world: a handler in the page world would be reachable
    // from every page in the view, the cockpit included.
    const std::string world = world_name(config);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(),
                                                                           config.bridge.handler.c_str(), world.c_str());
    const std::string pattern = built_in_address(config.built_in_origin, "*");
    const char* allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new_for_world(
        world_script(config).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        world.c_str(), allowed, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
    return manager;
}

void handle_bridge_message(ShellState& shell, const WindowRecord& window, JSCValue* message,
                           WebKitScriptMessageReply* reply)
{
    const ShellTexts& texts = shell.config.texts;
    auto pending = std::make_shared<PendingReply>(shell.loop, reply, jsc_value_get_context(message),
                                                  texts.command_unanswered);
    try {
        // Checked here as well as by the injection rules: the window must carry the
        // bridge and its view must show a built-in page right now.
        if (!window.command_bridge() ||
            !is_built_in_page(shell.config.built_in_origin, webkit_web_view_get_uri(window.view()))) {
            pending->answer(false, texts.command_refused);
            return;
        }
        std::optional<std::string> name, args;
        if (jsc_value_is_object(message)) {
            name = string_member(message, "name");
            args = string_member(message, "args");
        }
        if (!name || !args) {
            pending->answer(false, texts.command_invalid);
            return;
        }
        BridgeReply answer = [pending](bool ok, std::string json_or_error) {
            pending->answer(ok, std::move(json_or_error));
        };
        const bool known = shell.program.command && shell.program.command(*name, *args, std::move(answer));
        if (!known) pending->answer(false, texts.command_unknown + *name);
    } catch (...) {
        pending->answer(false, texts.command_failed);
    }
}

}  // namespace solvane::gtk
