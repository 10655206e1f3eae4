// Desktop notifications of the windows' pages, shown through the desktop's notification
// service (org.freedesktop.Notifications on the session bus). Event-loop thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "shell/shell.h"

namespace solvane::gtk {

class ShellState;

/// The script world in which the shell itself talks to pages about notifications.
inline constexpr const char* notification_world = "notifications";

class DesktopNotifications {
public:
    explicit DesktopNotifications(ShellState& shell);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    /// Shows a page's notification of the window `window_id` with the program's text. The page
    /// hears when it is clicked or closed on the desktop, and closing it in the page closes it there.
    void show(std::uint64_t window_id, WebKitNotification* notification, NotificationText text);
    /// Shows a notification of the program's own; without a service its `unavailable` runs.
    void notice(DesktopNotice notice);

    struct Service;

private:
    std::shared_ptr<Service> service_;
};

}  // namespace solvane::gtk
