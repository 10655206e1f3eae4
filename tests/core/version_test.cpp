/*
 * Checks how a version text becomes a list of unsigned 64-bit numbers, and how such a list decides
 * whether the installed program is too old. Reading never reports an error: a part that is not a
 * plain number becomes 0, and the comparison then works with that 0. The one-argument calls
 * compare against the built-in version, so their expected results hold for 0.1.0 and need another
 * look when APP_VERSION changes.
 */
#include "core/version.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(VersionComponents, ReadsEveryPartLeniently)
{
    struct Case {
        std::string_view text;
        // One entry per dot-separated part, zeros included: "1." must give {1, 0}, not {1}.
        std::vector<std::uint64_t> components;
        std::string_view why;
    };
    // The two overflow rows belong together. 18446744073709551616 would also become 0 by wrapping
    // around, but twenty nines would wrap to 7766279631452241919, so only the second row proves
    // that overflow is detected.
    const Case cases[] = {
        {"0.1.0", {0, 1, 0}, "plain version"},
        {"", {0}, "the empty text is one empty part"},
        {"1..2", {1, 0, 2}, "an empty part in the middle counts"},
        {"1.", {1, 0}, "a trailing dot makes an empty last part"},
        {"+7.+0", {7, 0}, "one leading plus is allowed"},
        {"++7.+.-.-1", {0, 0, 0, 0}, "double plus, lone signs and negatives are 0"},
        {"1a.a1.v2", {0, 0, 0}, "a letter anywhere makes the part 0"},
        {"0.1.0-beta", {0, 1, 0}, "a suffix spoils only its own part"},
        {"1. 2.3 ", {1, 0, 3}, "blanks inside a part spoil it; the outer ones are trimmed"},
        {"\xC2\xA0\t0.2\xE3\x80\x80", {0, 2}, "Unicode white space around the text is trimmed"},
        {"18446744073709551615", {18446744073709551615u}, "the largest 64-bit value is kept"},
        {"18446744073709551616.1", {0, 1}, "one more overflows to 0"},
        {"0.99999999999999999999", {0, 0}, "a long run of nines overflows to 0"},
        {"007.010", {7, 10}, "leading zeros are decimal, not octal"},
        {"\xEF\xBC\x91", {0}, "a full-width digit is no digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(version_components(c.text), c.components) << c.text;
    }
}

TEST(RequiredUpdateMessage, ComparesAgainstTheInstalledVersion)
{
    struct Case {
        std::string_view required;
        bool update;
        std::string_view why;
    };
    // Traced against {0, 1, 0}: "v0.2" reads as {0, 2}, the first position ties and 2 > 1 asks for
    // an update. "0.0.99" is settled by 0 < 1 in the second position, so its 99 is not reached.
    const Case cases[] = {
        {"0.1.0", false, "same version"},
        {"0.1", false, "missing positions count as 0"},
        {"0.0.9", false, "older cockpit requirement"},
        {"0", false, "much older requirement"},
        {"", false, "empty requirement"},
        {"0.1.0-beta", false, "a non-numeric last part counts as 0"},
        {"0.99999999999999999999", false, "an overflowing part counts as 0"},
        {"0.0.99", false, "the first difference decides, not the later ones"},
        {"0.1.1", true, "newer patch"},
        {"0.2", true, "newer minor"},
        {"1", true, "newer major"},
        {"v0.2", true, "v0 counts as 0, then 2 is larger"},
        {"0.1.0.1", true, "a fourth position beyond the installed list"},
        {" 0.2 ", true, "spaces around a newer version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty optional means no update is needed. The quotes in the failure text make blanks
        // around a requirement visible.
        EXPECT_EQ(required_update_message(c.required).has_value(), c.update) << '"' << c.required << '"';
    }
}

TEST(RequiredUpdateMessage, QuotesTheRequiredVersionAsSent)
{
    EXPECT_EQ(required_update_message("0.2"),
              "Ihr Cockpit braucht eine neuere Version dieses Programms (mindestens 0.2, installiert ist 0.1.0). "
              "Bitte laden Sie die aktuelle Version herunter.");
    // Trimming serves the comparison only; the sentence keeps the blanks, hence two spaces before
    // 0.2.
    EXPECT_EQ(required_update_message(" 0.2 "),
              "Ihr Cockpit braucht eine neuere Version dieses Programms (mindestens  0.2 , installiert ist 0.1.0). "
              "Bitte laden Sie die aktuelle Version herunter.");
}

TEST(RequiredUpdateMessage, ReadsTheCockpitInfo)
{
    DesktopInfo info;
    info.minimum_app_version = "0.3";
    const auto message = required_update_message(info);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("(mindestens 0.3, installiert ist " + std::string(APP_VERSION) + ")"), std::string::npos);
    info.minimum_app_version = std::string(APP_VERSION);
    EXPECT_FALSE(required_update_message(info));
}

TEST(RequiredUpdateMessage, AnotherInstalledVersionComparesTheSameWay)
{
    // A newer program must not be told to update by an older requirement.
    EXPECT_FALSE(required_update_message("1.9.9", "2.0"));
    // Here the shorter list is the installed one: {2, 0} counts as {2, 0, 0}, and 1 > 0 decides.
    EXPECT_TRUE(required_update_message("2.0.1", "2.0"));
}

}  // namespace
}  // namespace solvane
