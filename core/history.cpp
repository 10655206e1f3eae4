/*
 * Refuses a step when either end is a built-in page; otherwise classify decides on the target and
 * the snapshot alone.
 */
#include "core/history.h"

namespace solvane {

bool is_built_in_page(const Url& url)
{
    return url.scheme() == ASSET_SCHEME || built_in_page_for(url).has_value();
}

bool may_step_in_history(const Url& current, const Url& target, const Allowed& snapshot)
{
    if (is_built_in_page(current) || is_built_in_page(target)) return false;
    return classify(target, snapshot) == Decision::Allow;
}

}  // namespace solvane
