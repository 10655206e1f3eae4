// What the desktop shows for a page's notification: the words only, for the window shell,
// which shows them; which page may notify and what it says is the program's business.
#pragma once

#include <string>

namespace solvane {

/// What the desktop shows for a page's notification.
struct NotificationText {
    std::string summary;
    std::string body;
};

}  // namespace solvane
