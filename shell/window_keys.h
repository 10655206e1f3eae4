// The keys a program window answers as a browser window does, and who has each key first.
// Reserved keys (full screen, closing, quitting, back and forward) are the window's before the
// page sees them: a page must not keep the user in, and the engine would take Alt+arrows as
// scrolling. Every other key goes to the page first and acts only when the page left it alone
// (did not cancel its keydown). Toolkit-free: each shell maps its key events onto these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

/// What a key press asks of the window.
enum class BrowsingKey {
    ZoomIn, ZoomOut, ZoomReset, Find, FindNext, FindPrevious, Print, Back, Forward, Reload, ReloadFully,
    FullScreen, Close, Quit,
};

/// Keys that are the window's before the page sees them; every other key goes to the page first.
[[nodiscard]] bool is_reserved(BrowsingKey key);

/// The name of a key in the page's answer ("zoom-in", …), and back.
[[nodiscard]] std::string_view key_name(BrowsingKey key);
[[nodiscard]] std::optional<BrowsingKey> key_named(std::string_view name);

/// The modifiers held with a key (AltGr arrives as Ctrl+Alt).
struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

/// The browser key of a Windows virtual-key code with its modifiers, if it is one. The same
/// code is the keydown's `keyCode` in the page on Windows.
[[nodiscard]] std::optional<BrowsingKey> windows_browsing_key(std::uint32_t virtual_key, KeyModifiers held);

/// Who acts on a key in a window of the Edge web view, which hears keys before the page does.
enum class KeyOwner {
    Window,           // reserved: the window takes it before the page
    WindowAfterPage,  // the page first; the window acts when the page's keydown was left alone
    Runtime,          // the page first; the web view's own handling acts when left alone
};
[[nodiscard]] KeyOwner windows_key_owner(BrowsingKey key);

/// The script added to a window's documents (top document only) that tells the window which
/// of its page-first keys the page left alone: after each keydown's dispatch is over, one
/// message {"key": name} for a key of KeyOwner::WindowAfterPage whose keydown is not cancelled.
[[nodiscard]] std::string page_key_script();

/// The message that script posts for a keydown left alone, if it posts one.
[[nodiscard]] std::optional<std::string> page_key_message(std::uint32_t virtual_key, KeyModifiers held);

/// The key a message from a page names, when the message is exactly such a key message.
[[nodiscard]] std::optional<BrowsingKey> key_of_page_message(std::string_view message);

/// The window's page-first presses waiting for the page's answer. A page can withhold a key
/// (by cancelling it, or by never answering) but never make one: an answer acts only when it
/// names a real press of the same key, seen shortly before and not answered yet.
class PageFirstKeys {
public:
    using Clock = std::chrono::steady_clock;
    /// How long a press waits for the page's answer.
    static constexpr std::chrono::milliseconds ANSWER_TIME{3000};
    /// At most this many presses wait; an older one goes when another comes.
    static constexpr std::size_t MAX_WAITING = 32;

    /// The user pressed a page-first key in the window.
    void pressed(BrowsingKey key, Clock::time_point at);
    /// The page says it left `key` alone: true when that answers a waiting press (the oldest
    /// of that key), which is then used up.
    [[nodiscard]] bool left_alone(BrowsingKey key, Clock::time_point at);
    /// The number of presses still waiting at `at`.
    [[nodiscard]] std::size_t waiting(Clock::time_point at);

private:
    void expire(Clock::time_point at);
    struct Press {
        BrowsingKey key;
        Clock::time_point at;
    };
    std::deque<Press> presses_;
};

}  // namespace solvane
