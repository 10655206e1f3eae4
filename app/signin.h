// The program side of the browser sign-in: starting it from the navigation
// hook and taking the return link that the browser hands back.
#pragma once

#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/url.h"

namespace solvane {

/// Starts a browser sign-in for a sign-in page of the open cockpit; the window with this label
/// (whose page asked for it) shows a note that it runs in the browser, or that it could not start.
void start_sign_in(App& app, const Url& sign_in_url, std::string_view label = "main");
/// Checks each delivered link in order and lets the main window redeem a matching one.
void handle_return_links(App& app, const std::vector<Url>& links);

}  // namespace solvane
