// Which pages may show desktop notifications, and what the desktop shows for one.
// Pure: the caller takes the allow-list snapshot and keeps the business's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/navigation.h"
#include "core/notification_text.h"
#include "core/url.h"

namespace solvane {

/// True only for a document of the open cockpit's exact origin (scheme, host and port):
/// never the built-in pages, a sign-in page, another port or plain http, and nothing while
/// no cockpit is open. The caller passes the address of the window's top-level document;
/// frames inside it are never asked.
[[nodiscard]] bool may_notify(const Url& page, const Allowed& snapshot);

/// The origins whose pages may notify, for a page process that starts now: the open cockpit's.
[[nodiscard]] std::vector<std::string> notifying_origins(const Allowed& snapshot);

/// The business whose cockpit is open: its origin and its display name from the info record.
struct Business {
    std::string origin;
    std::string brand_name;
};

/// The notification of the page `page`, headed with the name of the business whose origin
/// shows it when that is the open cockpit (`fallback`, the program's name, otherwise); the
/// page's title and body below. All of it plain text without bidirectional controls (a
/// right-to-left override would make the text read other than it is).
[[nodiscard]] NotificationText notification_text(const std::optional<Business>& business, const Allowed& snapshot,
                                                 const Url& page, std::string_view fallback,
                                                 std::string_view title, std::string_view body);
/// The text without bidirectional format characters (embeddings, overrides, isolates, marks).
[[nodiscard]] std::string without_bidi_controls(std::string_view text);

}  // namespace solvane
