/*
 * Keeps the business of the open cockpit in the shared state and uses it to word a page's
 * notifications. remember_business and forget_business write the record and on_notification reads
 * it, all under the same mutex; a click is led back to its window by label.
 */
#include "app/notifications.h"

#include <mutex>

#include "app/config.h"
#include "app/window.h"
#include "core/address.h"

namespace solvane {

void remember_business(App& app, const Url& cockpit_address, std::string_view brand_name)
{
    auto origin = https_origin(cockpit_address);
    std::lock_guard lock(app.state.business.mutex);
    // Without an origin the old record goes too, so that notifications are not headed with the
    // business before.
    if (origin)
        app.state.business.business = Business{std::move(*origin), std::string(brand_name)};
    else
        app.state.business.business.reset();
}

void forget_business(App& app)
{
    std::lock_guard lock(app.state.business.mutex);
    app.state.business.business.reset();
}

NotificationText on_notification(App& app, const Url& page, std::string_view title, std::string_view body)
{
    // A copy, so that the lock is released before the text is made.
    std::optional<Business> business;
    {
        std::lock_guard lock(app.state.business.mutex);
        business = app.state.business.business;
    }
    return notification_text(business, app.state.allowed.snapshot(), page, APP_DISPLAY_NAME, title, body);
}

void on_notification_clicked(App& app, std::string_view label)
{
    if (label == MAIN_WINDOW) {
        bring_main_window_to_front(app);
        return;
    }
    // An extra cockpit window: the same steps, each tried even when the one before failed.
    const auto window = app.shell.window(label);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace solvane
