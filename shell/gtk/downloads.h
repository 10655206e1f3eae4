// Downloads of every window, through the web context's download signals.
#pragma once

#include <webkit2/webkit2.h>

namespace solvane::gtk {

class ShellState;

/// Routes each download to the policy of the window it started in.
void watch_downloads(ShellState& shell);
/// Notes the user's key, button and touch presses in the view: a download shortly after one
/// counts as the user's.
void watch_gestures(WebKitWebView* view);
/// The view's own page (a main-frame response) is saved as a download: its download counts as the page's.
void page_response_downloads(WebKitWebView* view);

}  // namespace solvane::gtk
