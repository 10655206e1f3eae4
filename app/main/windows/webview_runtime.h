// Whether the Edge web view (WebView2 Runtime) is installed: its version as the updater
// registers it, per machine or per user. An absent value or "0.0.0.0" means not installed.
#pragma once

#include <optional>
#include <string>

namespace solvane::windows {

[[nodiscard]] std::optional<std::string> webview_runtime_version();

}  // namespace solvane::windows
