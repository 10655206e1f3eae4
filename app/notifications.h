// Desktop notifications from the cockpit: only the open cockpit's own pages may show them,
// headed with the business's name; a click brings the window that showed one to the front.
#pragma once

#include <string_view>

#include "app/app.h"
#include "core/url.h"
#include "shell/shell.h"

namespace solvane {

/// Keeps the name of the business whose cockpit opens now, for the notifications' heading.
void remember_business(App& app, const Url& cockpit_address, std::string_view brand_name);
/// Forgets it (another business is being set up).
void forget_business(App& app);

/// What the desktop shows for a notification of the cockpit page `page`.
[[nodiscard]] NotificationText on_notification(App& app, const Url& page, std::string_view title,
                                               std::string_view body);
/// A notification of the window with this label was clicked: that window comes to the front.
void on_notification_clicked(App& app, std::string_view label);

}  // namespace solvane
