/*
 * Checks the stepping between fixed zoom levels and the JSON text that stores a percentage per
 * window label. Both sides tolerate odd values: stepping accepts a number that is no level, and
 * reading keeps such a number if it lies in range. A label missing from the file stands for the
 * normal size, 100.
 */
#include "core/zoom.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(NextZoom, StepsThroughTheLevels)
{
    struct Case {
        int current;
        ZoomStep step;
        int next;
        std::string_view why;
    };
    // A step goes to the nearest level strictly beyond the current value in its direction: 120
    // lies between 110 and 125, so In gives 125 and Out gives 110. Without such a level the end of
    // the range stays.
    constexpr Case cases[] = {
        {100, ZoomStep::In, 110, "one step up from normal"},
        {100, ZoomStep::Out, 90, "one step down from normal"},
        {250, ZoomStep::Reset, 100, "back to normal from anywhere"},
        {300, ZoomStep::In, 300, "the largest level stays"},
        {30, ZoomStep::Out, 30, "the smallest level stays"},
        {120, ZoomStep::In, 125, "between two steps: the next one up"},
        {120, ZoomStep::Out, 110, "between two steps: the next one down"},
        {500, ZoomStep::Out, 300, "beyond the largest: down into the range"},
        {10, ZoomStep::In, 30, "below the smallest: up into the range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(next_zoom(c.current, c.step), c.next);
    }
}

TEST(ZoomFile, WritesAndReadsBack)
{
    // The entry at 100 is there to be lost: three labels go in, two come back.
    const ZoomLevels levels{{"main", 125}, {"ansicht-1", 80}, {"ansicht-2", 100}};
    const std::string text = write_zoom_file(levels);
    EXPECT_EQ(text, "{\n  \"ansicht-1\": 80,\n  \"main\": 125\n}") << "sorted, the normal size left out";
    EXPECT_EQ(read_zoom_file(text), (ZoomLevels{{"ansicht-1", 80}, {"main", 125}}));
    EXPECT_EQ(write_zoom_file({}), "{}");
    EXPECT_EQ(write_zoom_file({{"main", 100}}), "{}");
}

TEST(ZoomFile, ADamagedFileCostsOnlyWhatIsDamaged)
{
    struct Case {
        std::string_view text;
        ZoomLevels levels;
        std::string_view why;
    };
    // Damage has two scopes. Text that fails as a whole, including one with a repeated label,
    // yields no levels; a bad value in a sound object drops only its own entry. 29 sits just below
    // the smallest level, 30.
    const Case cases[] = {
        {"", {}, "empty file"},
        {"{\"main\": 125", {}, "cut off while written by hand"},
        {"[125]", {}, "not an object"},
        {"\xEF\xBB\xBF{\"main\": 125}", {}, "byte-order mark"},
        {"{\"main\": 125, \"main\": 80}", {}, "a label twice"},
        {"{\"main\": \"\xFF\"}", {}, "not UTF-8"},
        {"{\"main\": 125, \"ansicht-1\": \"gross\"}", {{"main", 125}}, "a text instead of a number"},
        {"{\"main\": 1.25, \"ansicht-1\": 80}", {{"ansicht-1", 80}}, "a fraction, not percent"},
        {"{\"main\": 5000, \"ansicht-1\": -80, \"ansicht-2\": 29}", {}, "out of the steps' range"},
        {"{\"main\": 99999999999999999999999}", {}, "a number beyond any integer"},
        {"{\"main\": 120, \"ansicht-1\": {\"x\": 1}}", {{"main", 120}}, "between steps is kept; an object is not"},
        {" {\"main\" : 300 } \n", {{"main", 300}}, "white space anywhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_zoom_file(c.text), c.levels);
    }
}

}  // namespace
}  // namespace solvane
