#include "core/navigation.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/address.h"

namespace solvane {

std::string_view to_string(Decision decision)
{
    switch (decision) {
    case Decision::Allow: return "Allow";
    case Decision::SignIn: return "SignIn";
    case Decision::OpenOutside: return "OpenOutside";
    case Decision::Block: return "Block";
    }
    return "Block";
}

Allowed make_allowed(const Url& cockpit, const std::vector<std::string>& identity_origin_texts)
{
    Allowed allowed{https_origin(cockpit), {}};
    allowed.identity_origins.reserve(identity_origin_texts.size());
    // Only the origin of an entry counts; anything that is not an https URL with a host is dropped.
    for (const auto& text : identity_origin_texts) {
        const auto url = parse_url(text);
        if (!url) continue;
        if (auto origin = https_origin(*url)) allowed.identity_origins.push_back(std::move(*origin));
    }
    return allowed;
}

bool is_cockpit_origin(const Url& url, const Allowed& snapshot)
{
    if (!snapshot.cockpit_origin) return false;
    const auto origin = https_origin(url);
    return origin && *origin == *snapshot.cockpit_origin;
}

bool is_sign_in_url(const Url& url)
{
    return url.scheme() == "https" && url.path().ends_with("/auth/login");
}

namespace {

Decision classify_https(const Url& url, const Allowed& snapshot)
{
    if (url.host() == ASSET_HOST) return Decision::Allow;
    // Only the cockpit itself can send the window to the browser sign-in;
    // a sign-in page on an identity origin simply loads.
    if (is_cockpit_origin(url, snapshot) && is_sign_in_url(url)) return Decision::SignIn;
    const auto origin = https_origin(url);
    if (!origin) return Decision::OpenOutside;
    if (origin == snapshot.cockpit_origin) return Decision::Allow;
    const auto& identities = snapshot.identity_origins;
    if (std::find(identities.begin(), identities.end(), *origin) != identities.end()) return Decision::Allow;
    return Decision::OpenOutside;
}

// Only blobs that the cockpit itself created may load; the identity origins do not count here.
Decision classify_blob(const Url& url, const Allowed& snapshot)
{
    const auto inner = parse_url(url.path());
    return inner && is_cockpit_origin(*inner, snapshot) ? Decision::Allow : Decision::Block;
}

}  // namespace

Decision classify(const Url& url, const Allowed& snapshot)
{
    const auto scheme = url.scheme();
    if (scheme == "tel" || scheme == "mailto") return Decision::OpenOutside;
    // Plain http never stays in a window (except the built-in pages) and is never blocked.
    if (scheme == "http") return url.host() == ASSET_HOST ? Decision::Allow : Decision::OpenOutside;
    if (scheme == "https") return classify_https(url, snapshot);
    if (scheme == "blob") return classify_blob(url, snapshot);
    if (scheme == ASSET_SCHEME) return url.host() == ASSET_SCHEME_HOST ? Decision::Allow : Decision::Block;
    if (scheme == "about") return url.path() == "blank" ? Decision::Allow : Decision::Block;
    return Decision::Block;
}

bool frame_may_load(const Url& url)
{
    const auto scheme = url.scheme();
    if (scheme == "about") return url.path() == "blank" || url.path() == "srcdoc";
    return scheme == "https" || scheme == "blob" || scheme == "data";
}

bool is_built_in_host(std::string_view host)
{
    // A name with its final dot is the same name to the resolver; every name under
    // "localhost" is this machine, where only the program's own pages may answer.
    if (host.ends_with('.')) host.remove_suffix(1);
    return host == ASSET_HOST || host.ends_with(".localhost");
}

std::optional<Url> built_in_page_for(const Url& url)
{
    if ((url.scheme() != "http" && url.scheme() != "https") || !is_built_in_host(url.host())) return std::nullopt;
    return parse_url(std::string(ASSET_SCHEME) + "://" + std::string(ASSET_SCHEME_HOST) + url.pathname() +
                     url.search() + url.hash());
}

// Readers copy under the shared lock and classify on the copy. Writers build the
// whole new list before they lock and only swap it in under the exclusive lock;
// the swap cannot throw, so a writer that fails (out of memory, or a lock that
// cannot be taken) leaves the previous list intact. A reader never sees a mixture.
NewWindow classify_new_window(const Url& url, const Allowed& snapshot)
{
    if (url.scheme() == "https" && is_cockpit_origin(url, snapshot)) return NewWindow::CockpitWindow;
    return classify(url, snapshot) == Decision::OpenOutside ? NewWindow::OpenOutside : NewWindow::Refuse;
}

bool may_download(const Url& url, const Allowed& snapshot) { return classify(url, snapshot) == Decision::Allow; }

static_assert(std::is_nothrow_swappable_v<Allowed>);

Allowed SharedAllowed::snapshot() const noexcept
{
    try {
        std::shared_lock lock(mutex_);
        return allowed_;
    } catch (...) {
        return Allowed{};
    }
}

bool SharedAllowed::set_cockpit(const Url& cockpit, const std::vector<std::string>& identity_origin_texts) noexcept
{
    try {
        Allowed next = make_allowed(cockpit, identity_origin_texts);
        std::unique_lock lock(mutex_);
        std::swap(allowed_, next);
        lock.unlock();
        return true;  // `next` now holds the old list and is freed outside the lock
    } catch (...) {
        return false;
    }
}

void SharedAllowed::clear() noexcept
{
    try {
        Allowed empty;
        std::unique_lock lock(mutex_);
        std::swap(allowed_, empty);
    } catch (...) {
    }
}

}  // namespace solvane
