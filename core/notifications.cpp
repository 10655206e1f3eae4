#include "core/notifications.h"

namespace solvane {

bool may_notify(const Url& page, const Allowed& snapshot)
{
    return page.scheme() == "https" && is_cockpit_origin(page, snapshot);
}

std::vector<std::string> notifying_origins(const Allowed& snapshot)
{
    if (!snapshot.cockpit_origin) return {};
    return {*snapshot.cockpit_origin};
}

NotificationText notification_text(const std::optional<Business>& business, const Allowed& snapshot,
                                   std::string_view fallback, std::string_view title, std::string_view body)
{
    // The name counts only for the cockpit it came with: a notification that races a change of
    // business is headed with the program's name, never with another business's.
    const bool known = business && snapshot.cockpit_origin && business->origin == *snapshot.cockpit_origin;
    NotificationText text{known ? business->brand_name : std::string(fallback), std::string(title)};
    if (!body.empty()) {
        if (!text.body.empty()) text.body += '\n';
        text.body += body;
    }
    return text;
}

}  // namespace solvane
