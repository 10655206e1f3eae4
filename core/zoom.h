// The zoom of the program windows: the steps the keys go through, and the small file
// that remembers each window's zoom by its label from one run to the next.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace solvane {

/// What the user asks of the zoom: larger, smaller, or back to normal.
enum class ZoomStep { In, Out, Reset };

/// Zoom in percent of the normal size.
inline constexpr int ZOOM_NORMAL = 100;
/// The levels the keys step through, smallest first, as browsers offer them.
inline constexpr std::array<int, 13> ZOOM_LEVELS = {30, 50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

/// The level after one step from `current`; a level between two steps (a hand-edited file)
/// goes to the next step in that direction; at either end the level stays.
[[nodiscard]] int next_zoom(int current, ZoomStep step);
/// True for a level within the smallest and the largest step.
[[nodiscard]] bool is_zoom_level(long long percent);

/// Window label -> zoom in percent; a window at the normal size has no entry.
using ZoomLevels = std::map<std::string, int, std::less<>>;

/// The zoom file's text to the levels. A damaged file never costs more than what is damaged:
/// text that is no JSON object (or not UTF-8, or with a label twice) gives no levels, and an
/// entry that is not a whole number of percent within the steps' range is left out.
[[nodiscard]] ZoomLevels read_zoom_file(std::string_view text);
/// The zoom file's text: {"<label>": <percent>, ...} pretty-printed, no final line feed; "{}" when empty.
[[nodiscard]] std::string write_zoom_file(const ZoomLevels& levels);

}  // namespace solvane
