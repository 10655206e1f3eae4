// Unicode White_Space at the ends of a text, for everything a user or a page may type with
// stray blanks around it.
#pragma once

#include <string_view>

namespace solvane {

/// Removes Unicode White_Space at both ends.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace solvane
