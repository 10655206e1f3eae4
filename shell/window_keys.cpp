#include "shell/window_keys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace solvane {
namespace {

// Windows virtual-key codes (winuser.h), written out so that the table is the same everywhere.
enum : std::uint32_t {
    VK_LEFT = 0x25,
    VK_RIGHT = 0x27,
    VK_0 = 0x30,
    VK_NUMPAD0 = 0x60,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_F3 = 0x72,
    VK_F5 = 0x74,
    VK_F11 = 0x7A,
    VK_BROWSER_BACK = 0xA6,
    VK_BROWSER_FORWARD = 0xA7,
    VK_BROWSER_REFRESH = 0xA8,
    VK_OEM_PLUS = 0xBB,  // "+" on a German keyboard, "=" on an English one, whatever the layout prints
    VK_OEM_MINUS = 0xBD,
};

constexpr std::array<std::pair<BrowsingKey, std::string_view>, 14> NAMES{{
    {BrowsingKey::ZoomIn, "zoom-in"},
    {BrowsingKey::ZoomOut, "zoom-out"},
    {BrowsingKey::ZoomReset, "zoom-reset"},
    {BrowsingKey::Find, "find"},
    {BrowsingKey::FindNext, "find-next"},
    {BrowsingKey::FindPrevious, "find-previous"},
    {BrowsingKey::Print, "print"},
    {BrowsingKey::Back, "back"},
    {BrowsingKey::Forward, "forward"},
    {BrowsingKey::Reload, "reload"},
    {BrowsingKey::ReloadFully, "reload-fully"},
    {BrowsingKey::FullScreen, "full-screen"},
    {BrowsingKey::Close, "close"},
    {BrowsingKey::Quit, "quit"},
}};

std::string message_of(BrowsingKey key) { return "{\"key\":\"" + std::string(key_name(key)) + "\"}"; }

}  // namespace

bool is_reserved(BrowsingKey key)
{
    // Back and forward too: the engine takes Alt+Left and Alt+Right as arrow keys that scroll
    // the page and reports them handled, so they would never come back to the window.
    return key == BrowsingKey::FullScreen || key == BrowsingKey::Close || key == BrowsingKey::Quit ||
           key == BrowsingKey::Back || key == BrowsingKey::Forward;
}

std::string_view key_name(BrowsingKey key)
{
    for (const auto& [known, name] : NAMES)
        if (known == key) return name;
    return {};
}

std::optional<BrowsingKey> key_named(std::string_view name)
{
    for (const auto& [key, known] : NAMES)
        if (known == name) return key;
    return std::nullopt;
}

std::optional<BrowsingKey> windows_browsing_key(std::uint32_t virtual_key, KeyModifiers held)
{
    using enum BrowsingKey;
    const bool ctrl = held.ctrl, shift = held.shift, alt = held.alt;
    switch (virtual_key) {
    case VK_F5:
        if (alt || shift) return std::nullopt;
        return ctrl ? ReloadFully : Reload;
    case VK_BROWSER_REFRESH:
        return Reload;
    case VK_BROWSER_BACK:
        return Back;
    case VK_BROWSER_FORWARD:
        return Forward;
    case VK_F3:
        if (ctrl || alt) return std::nullopt;
        return shift ? FindPrevious : FindNext;
    case VK_F11:
        if (ctrl || alt || shift) return std::nullopt;
        return FullScreen;
    default:
        break;
    }
    if (alt && !ctrl && !shift) {
        if (virtual_key == VK_LEFT) return Back;
        if (virtual_key == VK_RIGHT) return Forward;
        return std::nullopt;
    }
    // Ctrl alone (with Shift for some): Ctrl+Alt is AltGr, whose characters belong to the page's
    // text fields (on a German keyboard AltGr+Q is "@", AltGr+0 "}" and AltGr++ "~").
    if (!ctrl || alt) return std::nullopt;
    switch (virtual_key) {
    case VK_OEM_PLUS:
    case VK_ADD:
        return ZoomIn;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
        return ZoomOut;
    case VK_0:
    case VK_NUMPAD0:
        return shift ? std::nullopt : std::optional(ZoomReset);
    case 'F':
        return shift ? std::nullopt : std::optional(Find);
    case 'G':
        return shift ? FindPrevious : FindNext;
    case 'P':
        return shift ? std::nullopt : std::optional(Print);
    case 'R':
        return shift ? ReloadFully : Reload;
    case 'W':
        return shift ? std::nullopt : std::optional(Close);
    case 'Q':
        return shift ? std::nullopt : std::optional(Quit);
    default:
        return std::nullopt;
    }
}

KeyOwner windows_key_owner(BrowsingKey key)
{
    if (is_reserved(key)) return KeyOwner::Window;
    switch (key) {
    case BrowsingKey::ZoomIn:
    case BrowsingKey::ZoomOut:
    case BrowsingKey::ZoomReset:
        return KeyOwner::WindowAfterPage;  // the program's zoom, kept per cockpit
    default:
        // Find, print and reload: the web view's own, which it does only for a key the page
        // left alone; its reload passes the window's navigation rules like any other.
        return KeyOwner::Runtime;
    }
}

std::optional<std::string> page_key_message(std::uint32_t virtual_key, KeyModifiers held)
{
    const auto key = windows_browsing_key(virtual_key, held);
    if (!key || windows_key_owner(*key) != KeyOwner::WindowAfterPage) return std::nullopt;
    return message_of(*key);
}

std::optional<BrowsingKey> key_of_page_message(std::string_view message)
{
    for (const auto& [key, name] : NAMES)
        if (windows_key_owner(key) == KeyOwner::WindowAfterPage && message == message_of(key)) return key;
    return std::nullopt;
}

std::string page_key_script()
{
    // keyCode,ctrl,shift,alt → the message, for every press the window acts on after the page.
    std::string table;
    for (std::uint32_t code = 1; code < 256; ++code) {
        for (unsigned bits = 0; bits < 8; ++bits) {
            const KeyModifiers held{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
            const auto message = page_key_message(code, held);
            if (!message) continue;
            table += "  keys[\"" + std::to_string(code) + "," + std::to_string(bits & 1) + "," +
                     std::to_string((bits >> 1) & 1) + "," + std::to_string((bits >> 2) & 1) + "\"] = '" + *message +
                     "';\n";
        }
    }
    // What it needs is taken before any script of the page runs. The answer comes once the
    // keydown's dispatch is over (a task later), so every listener of the page has had it.
    return "(() => {\n"
           "  if (window !== window.top) return;\n"
           "  const view = window.chrome && window.chrome.webview;\n"
           "  if (!view) return;\n"
           "  const post = view.postMessage.bind(view);\n"
           "  const later = window.setTimeout.bind(window);\n"
           "  const keys = Object.create(null);\n" +
           table +
           "  window.addEventListener(\"keydown\", (event) => {\n"
           "    if (!event.isTrusted || event.metaKey) return;\n"
           "    const message = keys[event.keyCode + \",\" + (event.ctrlKey ? 1 : 0) + \",\" + (event.shiftKey ? 1 : 0) +\n"
           "                         \",\" + (event.altKey ? 1 : 0)];\n"
           "    if (message === undefined) return;\n"
           "    later(() => { if (!event.defaultPrevented) post(message); }, 0);\n"
           "  }, true);\n"
           "})();\n";
}

void PageFirstKeys::expire(Clock::time_point at)
{
    while (!presses_.empty() && at - presses_.front().at > ANSWER_TIME)
        presses_.pop_front();
}

void PageFirstKeys::pressed(BrowsingKey key, Clock::time_point at)
{
    expire(at);
    if (presses_.size() >= MAX_WAITING) presses_.pop_front();
    presses_.push_back({key, at});
}

bool PageFirstKeys::left_alone(BrowsingKey key, Clock::time_point at)
{
    expire(at);
    const auto found = std::find_if(presses_.begin(), presses_.end(), [&](const Press& press) { return press.key == key; });
    if (found == presses_.end()) return false;
    presses_.erase(found);
    return true;
}

std::size_t PageFirstKeys::waiting(Clock::time_point at)
{
    expire(at);
    return presses_.size();
}

}  // namespace solvane
