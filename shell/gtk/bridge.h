// The command bridge between the built-in pages of a window that carries it and the program.
//
// The message handler lives only in an isolated script world, and the small
// world script that talks to it is injected only into built-in pages. A page
// asks with a DOM event and gets its answer as a DOM event, both carrying JSON
// text (objects do not cross script worlds); the names come from ShellConfig::bridge:
//   document.dispatchEvent(new CustomEvent(<invoke_event>,
//       {detail: JSON.stringify({id, name, args})}))
//   document <reply_event> event, detail JSON.stringify({id, ok, value}):
//       value is the parsed result when ok, the error text otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/glib_ptr.h"
#include "shell/shell.h"

namespace solvane::gtk {

class ShellState;
class WindowRecord;

/// A content manager that carries the bridge for built-in pages.
[[nodiscard]] GRef<WebKitUserContentManager> make_bridge_content_manager(const ShellConfig& config);
/// The signal detail of the bridge's messages: "script-message-with-reply-received::<handler>".
[[nodiscard]] std::string bridge_signal(const ShellConfig& config);

/// Answers one message from the bridge's world script; the reply is always answered once.
void handle_bridge_message(ShellState& shell, const WindowRecord& window, JSCValue* message,
                           WebKitScriptMessageReply* reply);

}  // namespace solvane::gtk
