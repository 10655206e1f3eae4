/*
 * Checks how a window's place, size and state are remembered and put back, using plain values and
 * no real window. A PlacementRecord is made from a new window, kept up to date by after_moved,
 * after_resized and refreshed, and turned by placement_steps into an ordered list of steps.
 * fitted_steps then adjusts that list to the work area. One test follows a record through a whole
 * run, including writing it out and reading it back, and compares the steps at the end.
 */
#include "core/placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace solvane {

// Readable failure messages for plans.
void PrintTo(const PlacementStep& step, std::ostream* out)
{
    // GoogleTest finds PrintTo through the namespace of its argument's types, so it has to stay
    // outside the unnamed namespace below. std::visit needs a match for each kind of step, so a
    // new kind does not compile until it is added here.
    struct Printer {
        std::ostream& out;
        void operator()(const SetDecorated& s) const { out << "SetDecorated{" << s.on << "}"; }
        void operator()(const MoveTo& s) const { out << "MoveTo{" << s.x << "," << s.y << "}"; }
        void operator()(const ResizeInner& s) const { out << "ResizeInner{" << s.width << "," << s.height << "}"; }
        void operator()(const Maximize&) const { out << "Maximize{}"; }
        void operator()(const SetFullscreen& s) const { out << "SetFullscreen{" << s.on << "}"; }
    };
    std::visit(Printer{*out}, step);
}

namespace {

using Steps = std::vector<PlacementStep>;

// Two monitors side by side: 1920×1080 at the origin and 1280×1024 to its right.
constexpr MonitorRect primary{0, 0, 1920, 1080};
// The first monitor ends with column 1919 and this one begins at 1920, so they touch without
// sharing a column.
constexpr MonitorRect secondary{1920, 0, 1280, 1024};
constexpr MonitorRect both[] = {primary, secondary};

// The remaining fields keep their defaults. Later tests count on those meaning decorated, not
// maximised and not full screen.
PlacementRecord rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    PlacementRecord record;
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    return record;
}

// The last column of a rectangle is x + width - 1. For x = -800 and width 800 that is -1, just
// left of the monitor, while x = -799 gives 0, its first column. Only corners are tested, so a
// rectangle that covers the monitor on every side still counts as off it.
TEST(HasCornerOnMonitor, MonitorsCoverTheirLeftAndTopEdgeOnly)
{
    // The largest x plus the largest width is 2147483647 + 4294967295, which 32 bits cannot hold.
    // The rows at both ends of the range check that such a sum does not land on a monitor by
    // wrapping round.
    constexpr auto max32 = std::numeric_limits<std::int32_t>::max();
    constexpr auto min32 = std::numeric_limits<std::int32_t>::min();
    const struct {
        PlacementRecord record;
        // A row views either both monitors or, through a pointer and a count of 1, the primary
        // alone. The viewed arrays live at namespace scope and so outlast the table.
        std::span<const MonitorRect> monitors;
        bool on;
        std::string_view why;
    } cases[] = {
        {rect(100, 100, 800, 600), both, true, "inside the primary monitor"},
        {rect(2000, 100, 800, 600), both, true, "inside the secondary monitor"},
        {rect(2000, 100, 800, 600), {&primary, 1}, false, "on a monitor that is gone"},
        {rect(0, 0, 800, 600), {&primary, 1}, true, "the top left corner on the monitor's origin"},
        {rect(-400, -300, 800, 600), {&primary, 1}, true, "only the bottom right corner on a monitor"},
        {rect(1500, -300, 800, 600), {&primary, 1}, true, "only the bottom left corner on a monitor"},
        {rect(-800, 100, 800, 600), {&primary, 1}, false, "ends where the monitor begins: touching is not on it"},
        {rect(-801, 100, 800, 600), {&primary, 1}, false, "left of the monitor"},
        {rect(-799, 100, 800, 600), {&primary, 1}, true, "one pixel column on the monitor"},
        {rect(1920, 100, 800, 600), {&primary, 1}, false, "begins at the monitor's right edge"},
        {rect(1919, 100, 800, 600), {&primary, 1}, true, "begins on the monitor's last column"},
        {rect(100, 1080, 800, 600), {&primary, 1}, false, "begins at the monitor's bottom edge"},
        {rect(100, -600, 800, 600), {&primary, 1}, false, "ends where the monitor's top edge begins"},
        {rect(100, 100, 0, 0), {&primary, 1}, true, "a rectangle without size is its top left point"},
        {rect(-1000, -1000, 5000, 5000), {&primary, 1}, false, "covers the monitor but no corner is on it"},
        {rect(max32, max32, std::numeric_limits<std::uint32_t>::max(), 1), both, false, "far right, no overflow"},
        {rect(min32, min32, std::numeric_limits<std::uint32_t>::max(), 1), both, false, "far left, no overflow"},
        {rect(0, 0, 800, 600), std::span<const MonitorRect>{}, false, "an empty monitor list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(has_corner_on_monitor(c.record, c.monitors), c.on);
    }
    // From 0 up to but not including 0 there is no column, so even the monitor's own origin lies
    // outside it.
    constexpr MonitorRect empty{0, 0, 0, 0};
    EXPECT_FALSE(monitor_covers(empty, 0, 0)) << "a monitor without area covers nothing";
}

PlacementRecord saved(std::int32_t x, std::int32_t y, bool maximized = false, bool fullscreen = false,
                      bool decorated = true)
{
    PlacementRecord record = rect(x, y, 1280, 800);
    // The previous place differs from the x and y the tests pass in, so a plan shows which of the
    // two was used.
    record.prev_x = 50;
    record.prev_y = 60;
    record.maximized = maximized;
    record.fullscreen = fullscreen;
    record.decorated = decorated;
    return record;
}

// A maximised window is moved to prev, yet x and y decide whether it is moved at all. In the row
// with x = -3000 its corners lie off both monitors, so there is no move, although prev (50, 60) is
// on the primary. A plan ends in either Maximize or SetFullscreen, not both.
TEST(PlacementSteps, AppliesFrameThenPositionThenSizeThenState)
{
    PlacementRecord hidden = saved(100, 200);
    // The plan for this record is the same as for a visible window, even when the row passes a
    // wider set of flags.
    hidden.visible = false;
    PlacementRecord no_size = saved(100, 200);
    // The height stays 800, so one side of 0 is enough to leave out the resize step.
    no_size.width = 0;
    const struct {
        PlacementRecord record;
        // A flag that is left out removes its step from the plan. In the last row Maximize drops
        // out in this way, and the maximised record ends in SetFullscreen{false} instead.
        StateFlags flags;
        Steps steps;
        std::string_view why;
    } cases[] = {
        {PlacementRecord{}, PLACEMENT_FLAGS, {}, "an untouched record applies nothing"},
        {saved(100, 200), PLACEMENT_FLAGS,
         {SetDecorated{true}, MoveTo{100, 200}, ResizeInner{1280, 800}, SetFullscreen{false}}, "a normal window"},
        {saved(100, 200, true), PLACEMENT_FLAGS,
         {SetDecorated{true}, MoveTo{50, 60}, ResizeInner{1280, 800}, Maximize{}},
         "maximised: placed where un-maximising returns to"},
        {saved(100, 200, true, true), PLACEMENT_FLAGS,
         {SetDecorated{true}, MoveTo{50, 60}, ResizeInner{1280, 800}, Maximize{}},
         "maximising wins over full screen"},
        {saved(100, 200, false, true, false), PLACEMENT_FLAGS,
         {SetDecorated{false}, MoveTo{100, 200}, ResizeInner{1280, 800}, SetFullscreen{true}},
         "full screen without a frame"},
        {saved(5000, 200), PLACEMENT_FLAGS, {SetDecorated{true}, ResizeInner{1280, 800}, SetFullscreen{false}},
         "off every monitor: the size is applied, the position is not"},
        {saved(-3000, 200, true), PLACEMENT_FLAGS, {SetDecorated{true}, ResizeInner{1280, 800}, Maximize{}},
         "maximised on a monitor that is gone: the corners of x/y decide, not prev"},
        {no_size, PLACEMENT_FLAGS, {SetDecorated{true}, MoveTo{100, 200}, SetFullscreen{false}},
         "a size that was never taken is not applied"},
        {hidden, StateFlags{63}, {SetDecorated{true}, MoveTo{100, 200}, ResizeInner{1280, 800}, SetFullscreen{false}},
         "visibility is never applied, even with its flag"},
        {saved(100, 200, true), StateFlags{1 | 32}, {ResizeInner{1280, 800}, SetFullscreen{false}},
         "only the configured flags are applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(placement_steps(c.record, both, c.flags), c.steps);
    }
}

// A plan carries either steps to apply or a new record to keep, not both. The caller can therefore
// tell from new_record whether something had been saved.
TEST(PlanWindowCreation, KeepsANewRecordWhenNothingIsSaved)
{
    // WindowState takes width and height before x and y, the reverse of rect(). After them come
    // maximised, minimised, decorated and full screen, and since these are all bool, a swap would
    // go unnoticed by the compiler.
    const WindowState window{1024, 768, 300, 150, false, false, true, false};
    const PlacementRecord from_window = rect(300, 150, 1024, 768);

    const auto none = plan_window_creation(nullptr, window, both);
    EXPECT_TRUE(none.steps.empty());
    EXPECT_EQ(none.new_record, from_window);

    // A default record can exist under a name before anything was stored in it. It has to lead to
    // the same result as a null pointer, or the window would get no record of its own.
    const PlacementRecord untouched;
    const auto fresh = plan_window_creation(&untouched, window, both);
    EXPECT_TRUE(fresh.steps.empty()) << "an untouched record counts as nothing saved";
    EXPECT_EQ(fresh.new_record, from_window);

    const PlacementRecord record = saved(100, 200);
    const auto applied = plan_window_creation(&record, window, both);
    EXPECT_EQ(applied.steps, placement_steps(record, both));
    EXPECT_EQ(applied.new_record, std::nullopt);

    // This window is maximised and full screen, yet its position is taken, because a first record
    // has no earlier place to keep. refreshed() treats such a window differently and leaves the
    // geometry alone.
    const WindowState unsized{0, 0, 10, 20, true, false, false, true};
    PlacementRecord expected = rect(10, 20, 0, 0);
    expected.maximized = true;
    expected.decorated = false;
    expected.fullscreen = true;
    EXPECT_EQ(record_from_window(unsized), expected) << "no size while a side is 0; position and state taken";
}

// The size differs from the 1280×800 of saved(), so a test can see whether it was taken over.
WindowState window_at(std::int32_t x, std::int32_t y, bool maximized = false, bool minimized = false)
{
    return WindowState{1600, 900, x, y, maximized, minimized, true, false};
}

TEST(Tracking, ResizesAndMovesOfANormalWindowOnly)
{
    const PlacementRecord before = saved(100, 200);
    PlacementRecord resized = before;
    resized.width = 1600;
    resized.height = 900;
    PlacementRecord moved = before;
    // A move shifts the old place into prev before storing the new one: 100, 200 goes to prev, and
    // 400, 500 becomes x and y.
    moved.prev_x = 100;
    moved.prev_y = 200;
    moved.x = 400;
    moved.y = 500;
    // Moves are taken from a maximised window but sizes are not. Maximising moves the window, and
    // that move pushes the normal place into prev, where placement_steps looks for it. Minimised
    // and full-screen windows change neither.
    const struct {
        WindowState window;
        StateFlags flags;
        PlacementRecord after_resize;
        PlacementRecord after_move;
        std::string_view why;
    } cases[] = {
        {window_at(400, 500), PLACEMENT_FLAGS, resized, moved, "a normal window"},
        {window_at(400, 500, true), PLACEMENT_FLAGS, before, moved,
         "maximised: the size is kept, the move is taken so that prev holds the place to return to"},
        {window_at(-32000, -32000, false, true), PLACEMENT_FLAGS, before, before, "minimised: nothing is taken"},
        {WindowState{1920, 1080, 0, 0, false, false, true, true}, PLACEMENT_FLAGS, before, before,
         "full screen: the monitor's size and place are not the ones to come back to"},
        {window_at(400, 500), StateFlags{55 & ~1u & ~2u}, before, before, "without the size and position flags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both calls start from the same unchanged record, so the second does not build on the
        // first.
        EXPECT_EQ(after_resized(before, c.window, c.flags), c.after_resize);
        EXPECT_EQ(after_moved(before, c.window, c.flags), c.after_move);
    }
}

TEST(Refreshed, TakesStateAlwaysAndGeometryOfANormalWindowOnly)
{
    PlacementRecord before = saved(100, 200);
    // Visibility starts out false here, so a refresh that wrote it would show up in the
    // comparison.
    before.visible = false;
    // Expected records start as a copy of before and change only the named fields. The comparison
    // therefore also proves that the other fields, such as prev and visible, were left alone.
    const auto expect = [&](auto change) {
        PlacementRecord record = before;
        change(record);
        return record;
    };
    const struct {
        WindowState window;
        PlacementRecord after;
        std::string_view why;
    } cases[] = {
        {window_at(400, 500), expect([](PlacementRecord& r) {
             // Unlike after_moved, a refresh does not touch prev, which stays at 50, 60 while x
             // and y are replaced.
             r.width = 1600;
             r.height = 900;
             r.x = 400;
             r.y = 500;
         }),
         "a normal window: size and position; prev and visible stay"},
        {window_at(0, 0, true), expect([](PlacementRecord& r) { r.maximized = true; }),
         "maximised: the state only, the geometry from before maximising stays"},
        {window_at(-32000, -32000, false, true), before, "minimised: the size and place from before minimising"},
        {WindowState{0, 900, 400, 500, false, false, false, false}, expect([](PlacementRecord& r) {
             // The width of 0 also keeps the height of 900 from being taken, so the record stays
             // at 1280×800. The two sides are taken together or not at all.
             r.x = 400;
             r.y = 500;
             r.decorated = false;
         }),
         "a side of 0: no size, but the position and state"},
        {WindowState{1920, 1080, 0, 0, false, false, true, true}, expect([](PlacementRecord& r) { r.fullscreen = true; }),
         "full screen: the state only, the geometry from before stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(refreshed(before, c.window), c.after);
    }
}

TEST(PlacementMemoryRun, AMaximisedWindowReopensMaximisedAndReturnsToItsPlace)
{
    // One run: the window opens with nothing saved, is moved, then maximised, and the program ends.
    PlacementMemory memory;
    // Nothing is stored yet, so the lookup finds no record and the plan supplies one: 1600×900 at
    // 10, 10.
    const auto created = plan_window_creation(find_placement(memory, "main"), window_at(10, 10), both);
    ASSERT_TRUE(created.new_record);
    placement_for(memory, "main") = *created.new_record;
    // This reference points into memory, so the assignments below change the stored record itself.
    PlacementRecord& main = placement_for(memory, "main");
    // Now x and y are 300, 200 and prev is 10, 10.
    main = after_moved(main, window_at(300, 200));
    // This pushes 300, 200 into prev and sets x and y to 0, 0. If moves of a maximised window were
    // ignored, prev would still hold 10, 10 and the window would return to the wrong place.
    main = after_moved(main, window_at(0, 0, true));    // the window manager moves it when maximising
    // The window is maximised, so 1920×1050 is not taken and 1600×900 remains as the size to
    // return to.
    main = after_resized(main, WindowState{1920, 1050, 0, 0, true, false, true, false});
    // The refresh records the maximised state, without which the next run would end in
    // SetFullscreen{false} instead of Maximize.
    main = refreshed(main, window_at(0, 0, true));

    // The next run reads the file back and applies the record.
    const auto next = read_placement_file(write_placement_file(memory));
    ASSERT_TRUE(next);
    const auto applied = plan_window_creation(find_placement(*next, "main"), window_at(10, 10), both);
    // The corner at 0, 0 is on the primary monitor, so a move is planned, and for a maximised
    // record it goes to prev.
    EXPECT_EQ(applied.steps, (Steps{SetDecorated{true}, MoveTo{300, 200}, ResizeInner{1600, 900}, Maximize{}}));
}

// A laptop of 1366×768 with a 27 px panel at the top: its work area.
constexpr MonitorRect laptop_work{0, 27, 1366, 741};
// The frame takes 30 + 1 rows and 1 + 1 columns, which leaves at most 1364×710 of the laptop's
// work area for the content.
constexpr FrameExtents title_bar{1, 1, 30, 1};

// The position in a box is that of the frame, while its size is that of the content. The size
// shrinks first, then the box is moved. In the fourth row the height becomes 741 - 31 = 710 and x
// becomes 1366 - 1002 = 364. When the minimum is too tall to fit, as with 800 rows, the top edge
// wins and the bottom hangs over.
TEST(FitToWorkArea, SizesShrinkAndTheFrameComesOnScreen)
{
    struct Case {
        WindowBox box;
        FrameExtents frame;
        MinimumSize minimum;
        WindowBox fitted;
        std::string_view why;
    };
    const Case cases[] = {
        {{43, -46, 1280, 860}, {}, {960, 640}, {43, 27, 1280, 741}, "the main window's default, centred on 1366×768"},
        {{43, -46, 1280, 860}, title_bar, {960, 640}, {43, 27, 1280, 710}, "the title bar stays below the panel"},
        {{100, 100, 800, 500}, title_bar, {}, {100, 100, 800, 500}, "a window that fits is left alone"},
        {{1000, 600, 1000, 800}, title_bar, {}, {364, 27, 1000, 710}, "too tall and hanging off the bottom right"},
        {{-200, 40, 1000, 600}, title_bar, {}, {0, 40, 1000, 600}, "off the left edge: moved, not shrunk"},
        {{0, 0, 1200, 900}, title_bar, {960, 800}, {0, 27, 1200, 800}, "never below the minimum: the top stays on"},
        {{5000, 5000, 400, 300}, {}, {}, {966, 468, 400, 300}, "far outside: brought to the nearest corner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const WindowBox fitted = fit_to_work_area(c.box, c.frame, laptop_work, c.minimum);
        EXPECT_EQ(fitted.x, c.fitted.x);
        EXPECT_EQ(fitted.y, c.fitted.y);
        EXPECT_EQ(fitted.width, c.fitted.width);
        EXPECT_EQ(fitted.height, c.fitted.height);
    }
}

TEST(FitToWorkArea, TheWorkAreaHoldingMostOfTheWindow)
{
    constexpr MonitorRect areas[] = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
    // The window spans columns 1800 to 2599, with 120 on the left area and 680 on the right.
    // Starting at 1500 instead, it has 420 on the left and 380 on the right. The result points
    // into the caller's array, which is why addresses are compared.
    EXPECT_EQ(work_area_for({1800, 100, 800, 600}, {}, areas), &areas[1]) << "mostly on the right monitor";
    EXPECT_EQ(work_area_for({1500, 100, 800, 600}, {}, areas), &areas[0]);
    EXPECT_EQ(work_area_for({4000, 100, 800, 600}, {}, areas), nullptr) << "on none";
}

TEST(FitToWorkArea, RestoredPlacementsThatNoLongerFit)
{
    // The full monitor decides whether the saved corners are on screen, and the smaller work area
    // decides how far the window has to shrink or move.
    constexpr MonitorRect laptop[] = {{0, 0, 1366, 768}};
    constexpr MonitorRect work[] = {laptop_work};
    struct Case {
        PlacementRecord saved;
        Steps steps;
        std::string_view why;
    };
    // Its top left corner is on the laptop, so a move is planned. Both sides are too large and
    // shrink to 1366×741, which leaves 0, 27 as the only place that fits.
    PlacementRecord big = rect(300, 200, 1600, 1000);  // saved on a large monitor
    PlacementRecord maximised = rect(0, 0, 1900, 1000);
    // The place to return to is what gets fitted here: 400, 300 becomes 0, 27, because the shrunk
    // size fills the whole work area.
    maximised.prev_x = 400;
    maximised.prev_y = 300;
    maximised.maximized = true;
    const Case cases[] = {
        {big, {SetDecorated{true}, MoveTo{0, 27}, ResizeInner{1366, 741}, SetFullscreen{false}},
         "larger than the screen now: shrunk to the work area"},
        {rect(100, 100, 800, 600), {SetDecorated{true}, MoveTo{100, 100}, ResizeInner{800, 600}, SetFullscreen{false}},
         "still fits: as saved"},
        {rect(1200, 500, 800, 600), {SetDecorated{true}, MoveTo{566, 168}, ResizeInner{800, 600}, SetFullscreen{false}},
         "a corner on the screen, the rest off it: moved on"},
        {rect(3000, 100, 800, 600), {SetDecorated{true}, ResizeInner{800, 600}, SetFullscreen{false}},
         "on a monitor that is gone: the size fits, the place is the shell's"},
        {maximised, {SetDecorated{true}, MoveTo{0, 27}, ResizeInner{1366, 741}, Maximize{}},
         "maximised: the place and size to return to are fitted too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Only the values of the move and resize steps change. A plan without a move stays without
        // one, so a window from a monitor that is gone is not given a place here. In the third row
        // x becomes 1366 - 800 = 566 and y becomes 768 - 600 = 168.
        EXPECT_EQ(fitted_steps(placement_steps(c.saved, laptop), c.saved, work), c.steps);
    }
    EXPECT_EQ(fitted_steps(placement_steps(big, laptop), big, {}), placement_steps(big, laptop))
        << "no work area known: as saved";
}

}  // namespace
}  // namespace solvane
