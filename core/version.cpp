#include "core/version.h"

#include <algorithm>
#include <limits>

#include "core/address.h"

namespace solvane {
namespace {

// An optional "+" followed by one or more ASCII digits. Everything else,
// a value beyond 64 bits included, reads as 0 rather than failing.
std::uint64_t component_value(std::string_view part)
{
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::vector<std::uint64_t> version_components(std::string_view text)
{
    text = trim_unicode_whitespace(text);
    std::vector<std::uint64_t> components;
    // Every part counts, empty ones included: "" is one part, "1..2" three.
    for (;;) {
        const auto dot = text.find('.');
        components.push_back(component_value(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return components;
}

std::optional<std::string> required_update_message(std::string_view required, std::string_view installed)
{
    const auto have = version_components(installed);
    const auto need = version_components(required);
    const auto at = [](const std::vector<std::uint64_t>& parts, std::size_t i) {
        return i < parts.size() ? parts[i] : std::uint64_t{0};
    };
    for (std::size_t i = 0, n = std::max(have.size(), need.size()); i < n; ++i) {
        if (at(have, i) == at(need, i)) continue;
        if (at(have, i) > at(need, i)) return std::nullopt;
        // The cockpit's text is quoted as it was sent, spaces and all.
        std::string message = "Ihr Cockpit braucht eine neuere Version dieses Programms (mindestens ";
        message += required;
        message += ", installiert ist ";
        message += installed;
        message += "). Bitte laden Sie die aktuelle Version herunter.";
        return message;
    }
    return std::nullopt;
}

std::optional<std::string> required_update_message(const DesktopInfo& info)
{
    return required_update_message(info.minimum_app_version, APP_VERSION);
}

}  // namespace solvane
