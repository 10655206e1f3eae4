// The program's name and identifier: all the launcher needs of the program, so that a second
// start reads three constants and no more of the program's headers.
#pragma once

#include <string_view>

namespace solvane {

inline constexpr std::string_view APP_IDENTIFIER = "com.solvane.desktop";
inline constexpr std::string_view APP_DISPLAY_NAME = "Solvane";
inline constexpr std::string_view APP_DESCRIPTION = "Solvane – eigenes Programmfenster zum Cockpit";

}  // namespace solvane
