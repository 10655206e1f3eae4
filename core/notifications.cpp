#include "core/notifications.h"

#include "core/unicode.h"
#include "core/utf8.h"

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

std::string without_bidi_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    utf8::decode(text, [&out](char32_t c) {
        using unicode::BidiClass;
        const auto bidi = unicode::bidi_class(c);
        const bool control = (bidi >= BidiClass::LRE && bidi <= BidiClass::PDI) || c == 0x200E || c == 0x200F ||
                             c == 0x061C;
        if (!control) utf8::append(out, c);
    });
    return out;
}

NotificationText notification_text(const std::optional<Business>& business, const Allowed& snapshot, const Url& page,
                                   std::string_view fallback, std::string_view title, std::string_view body)
{
    // The name counts only for its own cockpit, and only while that is the open one: a page of
    // the old cockpit that still shows after a change of business never gets the new name.
    const auto origin = page.origin();
    const bool known = business && snapshot.cockpit_origin && business->origin == *snapshot.cockpit_origin &&
                       business->origin == origin;
    NotificationText text{without_bidi_controls(known ? business->brand_name : std::string(fallback)),
                          without_bidi_controls(title)};
    if (!body.empty()) {
        if (!text.body.empty()) text.body += '\n';
        text.body += without_bidi_controls(body);
    }
    return text;
}

}  // namespace solvane
