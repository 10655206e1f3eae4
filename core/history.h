// Which steps back and forward in a window's history the user may take.
#pragma once

#include "core/navigation.h"
#include "core/url.h"

namespace solvane {

/// True for a built-in page, under its own scheme or under ASSET_HOST.
[[nodiscard]] bool is_built_in_page(const Url& url);

/// Whether the user may go from the page shown (`current`) to `target`, one step back or
/// forward in the window's history. Built-in pages are no part of a cockpit's history: the
/// setup page is where a cockpit's history begins (at the first start, after "set up another
/// business"), so no step leads onto it or away from it, and nothing before it is reached.
/// Beyond that the target must be a page the window would load now (Decision::Allow): after
/// the allow-list changed, an older cockpit's pages stay behind. Pure: the caller takes the snapshot.
[[nodiscard]] bool may_step_in_history(const Url& current, const Url& target, const Allowed& snapshot);

}  // namespace solvane
