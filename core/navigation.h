// Where a URL that a program window is about to load belongs: in the window,
// in the browser sign-in, in the system browser, or nowhere. The decision is a
// pure function of the URL and a snapshot of the allow-list; the one shared
// allow-list of the process lives in SharedAllowed.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/navigation_decision.h"
#include "core/url.h"

namespace solvane {

/// The scheme under which the window shell serves the built-in pages.
inline constexpr std::string_view ASSET_SCHEME = "solvane-app";
/// The host of built-in pages served under ASSET_SCHEME.
inline constexpr std::string_view ASSET_SCHEME_HOST = "localhost";
/// The host under which a web view serves the built-in pages over http or https.
inline constexpr std::string_view ASSET_HOST = "solvane.localhost";

/// The variant name exactly ("Allow", "SignIn", "OpenOutside", "Block").
[[nodiscard]] std::string_view to_string(Decision decision);

/// The allow-list: the open cockpit's origin and its sign-in origins, all in https-origin form.
struct Allowed {
    std::optional<std::string> cockpit_origin;
    std::vector<std::string> identity_origins;

    friend bool operator==(const Allowed&, const Allowed&) = default;
};

/// The allow-list for a cockpit: its origin and the https origins of the texts that are https URLs.
[[nodiscard]] Allowed make_allowed(const Url& cockpit, const std::vector<std::string>& identity_origin_texts);
/// True when a cockpit is open and the URL's https origin is exactly its origin.
[[nodiscard]] bool is_cockpit_origin(const Url& url, const Allowed& snapshot);
/// True for an https URL whose serialised path ends with "/auth/login".
[[nodiscard]] bool is_sign_in_url(const Url& url);
/// Pure: the caller takes the snapshot; nothing here locks, reads files or logs.
[[nodiscard]] Decision classify(const Url& url, const Allowed& snapshot);
/// Whether a frame inside a page may load the URL: https, about:blank, about:srcdoc, blob: and data:,
/// as any browser would; every other scheme is refused.
[[nodiscard]] bool frame_may_load(const Url& url);
/// Whether a host name is a spelling of ASSET_HOST: itself or any name under "localhost",
/// with or without the final dot (the URL parser has already lower-cased it).
[[nodiscard]] bool is_built_in_host(std::string_view host);
/// The built-in page that an http or https URL on the built-in host (any spelling, any port)
/// stands for: the same path, query and fragment under ASSET_SCHEME; absent for every other URL.
[[nodiscard]] std::optional<Url> built_in_page_for(const Url& url);

/// What becomes of a page's request for a new window.
enum class NewWindow { CockpitWindow, OpenOutside, Refuse };
/// An https address of the open cockpit gets a program window of its own; what the window
/// would open outside goes to the system browser; everything else is refused.
[[nodiscard]] NewWindow classify_new_window(const Url& url, const Allowed& snapshot);
/// A download is saved only from an address the window may load.
[[nodiscard]] bool may_download(const Url& url, const Allowed& snapshot);

/// The process-wide allow-list behind a reader-writer lock, held only to copy or to swap.
class SharedAllowed {
public:
    /// A copy of the current list; the empty list if the copy cannot be made.
    [[nodiscard]] Allowed snapshot() const noexcept;
    /// Replaces both fields at once; false, with the old list kept, if the new one cannot be built.
    [[nodiscard]] bool set_cockpit(const Url& cockpit, const std::vector<std::string>& identity_origin_texts) noexcept;
    /// Empties both fields; does nothing if the lock cannot be taken.
    void clear() noexcept;

private:
    mutable std::shared_mutex mutex_;
    Allowed allowed_;
};

}  // namespace solvane
