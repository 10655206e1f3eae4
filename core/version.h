// The version gate: is this program new enough for the cockpit it talks to?
// Versions are compared leniently: any text is accepted, and parts that are
// not plain numbers count as zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_version.h"
#include "core/json.h"

namespace solvane {

/// The trimmed text split at every "."; a part other than an optional "+" and digits, or above 64 bits, is 0.
[[nodiscard]] std::vector<std::uint64_t> version_components(std::string_view text);
/// The German request to update when `installed` is older than `required`; absent otherwise.
[[nodiscard]] std::optional<std::string> required_update_message(std::string_view required,
                                                                 std::string_view installed = APP_VERSION);
/// The same for the cockpit's `minimum_app_version` against this program's version.
[[nodiscard]] std::optional<std::string> required_update_message(const DesktopInfo& info);

}  // namespace solvane
