#include "core/zoom.h"

#include <algorithm>

#include "core/json_strict.h"
#include "core/utf8.h"

namespace solvane {

using json_strict::Kind;

int next_zoom(int current, ZoomStep step)
{
    switch (step) {
    case ZoomStep::Reset:
        return ZOOM_NORMAL;
    case ZoomStep::In: {
        const auto next = std::upper_bound(ZOOM_LEVELS.begin(), ZOOM_LEVELS.end(), current);
        return next == ZOOM_LEVELS.end() ? std::max(current, ZOOM_LEVELS.back()) : *next;
    }
    case ZoomStep::Out: {
        const auto next = std::lower_bound(ZOOM_LEVELS.begin(), ZOOM_LEVELS.end(), current);
        return next == ZOOM_LEVELS.begin() ? std::min(current, ZOOM_LEVELS.front()) : *std::prev(next);
    }
    }
    return current;
}

bool is_zoom_level(long long percent)
{
    return percent >= ZOOM_LEVELS.front() && percent <= ZOOM_LEVELS.back();
}

ZoomLevels read_zoom_file(std::string_view text)
{
    ZoomLevels levels;
    if (!utf8::is_valid(text)) return levels;
    const auto root = json_strict::parse(text, {1, nullptr});
    if (!root || root->kind != Kind::Object) return levels;
    for (const auto& member : root->children) {
        const auto& value = member.value;
        long long percent = 0;
        if (value.kind == Kind::Unsigned && value.unsigned_integer <= 1000)
            percent = static_cast<long long>(value.unsigned_integer);
        else if (value.kind == Kind::Integer)
            percent = value.integer;
        else
            continue;
        if (is_zoom_level(percent) && percent != ZOOM_NORMAL) levels[member.key] = static_cast<int>(percent);
    }
    return levels;
}

std::string write_zoom_file(const ZoomLevels& levels)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [label, percent] : levels) {
        if (percent == ZOOM_NORMAL) continue;
        out += first ? "\n  " : ",\n  ";
        json_strict::append_string(out, label);
        out += ": ";
        out += std::to_string(percent);
        first = false;
    }
    out += first ? "}" : "\n}";
    return out;
}

}  // namespace solvane
