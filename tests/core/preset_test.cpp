/*
 * Checks how an administrator's preset is read and how it acts on the stored cockpit and on
 * autostart. read_preset turns JSON text into a Preset or a German reason. plan_cockpit weighs a
 * Preset against the stored text and gives the address to open and whether to adopt it;
 * fixed_cockpit names the one business a fixed preset leaves, and forced_autostart_step picks the
 * change to autostart. The tests pass values in and compare results, so they share no state.
 */
#include "core/preset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace solvane {
namespace {

// A preset with the members given; the rest as an administrator leaves them out.
Preset make(std::optional<std::string> cockpit = std::nullopt, bool fixed = false, std::optional<bool> autostart = std::nullopt)
{
    return Preset{std::move(cockpit), fixed, autostart};
}

// Addresses are compared as the text href() gives, so both constants end in the slash of the root
// path. "MeinBetrieb" and "meinbetrieb.solvane.de" are both expected to come out as MEIN.
constexpr std::string_view MEIN = "https://meinbetrieb.solvane.de/";
constexpr std::string_view ANDER = "https://anderer.solvane.de/";

TEST(ReadPreset, ReadsEachMemberAloneAndTogether)
{
    struct Case {
        std::string_view json;
        // {} here is a Preset with no cockpit, not fixed and no word on autostart. Autostart has
        // three states: false forces it off, which is not the same as leaving it out.
        Preset expected;
        std::string_view why;
    };
    // Reading does not judge the cockpit: blanks and whole links pass unchanged, and a bad address
    // shows up in plan_cockpit. Unknown members may repeat, as "kommentar" does, while a repeated
    // known one is refused.
    const Case cases[] = {
        {"{}", {}, "an empty preset sets nothing"},
        {R"({"cockpit": "meinbetrieb"})", make("meinbetrieb"), "the cockpit alone, unchecked"},
        {R"({"betrieb_festgelegt": true})", make(std::nullopt, true), "fixed alone"},
        {R"({"betrieb_festgelegt": false})", {}, "not fixed"},
        {R"({"autostart": true})", make(std::nullopt, false, true), "forced on"},
        {R"({"autostart": false})", make(std::nullopt, false, false), "forced off"},
        {R"({"autostart": null, "cockpit": null, "betrieb_festgelegt": null})", {}, "null is as missing"},
        {" {\n \"autostart\": true,\n \"betrieb_festgelegt\": true,\n \"cockpit\": \"https://x.solvane.de/e?c=1\"\n}\n ",
         make("https://x.solvane.de/e?c=1", true, true), "all three, any order, white space around"},
        {R"({"cockpit": "  mein betrieb "})", make("  mein betrieb "), "the text is kept as written"},
        {R"({"kommentar": "für alle Plätze", "cockpit": "a", "x": {"cockpit": 1, "y": [1, 2]}, "kommentar": 3})",
         make("a"), "other members are ignored, also given twice or nested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto preset = read_preset(c.json);
        // ASSERT leaves the whole test, so the value is read only after success, and rows after a
        // refused one do not run.
        ASSERT_TRUE(preset) << preset.error();
        EXPECT_EQ(*preset, c.expected);
    }
}

TEST(ReadPreset, RefusesWithAReasonAnAdministratorCanAct)
{
    struct Case {
        std::string_view json;
        std::string_view reason;
        std::string_view why;
    };
    // Places count from 1. Before ja stand two blanks, the 11 characters of "autostart" with its
    // quotes, a colon and a blank, so the j is at column 16. After "ä" the x is the 17th character
    // but the 18th byte. The NUL row states its length, 2 + 1 + 19 = 22, because a view made from
    // the bare literal would end at the NUL and leave a valid {}.
    const Case cases[] = {
        {"", "ist kein gültiges JSON (Zeile 1, Spalte 1)", "an empty file"},
        {"{\n  \"cockpit\": \"a\",\n  \"autostart\": ja\n}", "ist kein gültiges JSON (Zeile 3, Spalte 16)",
         "the place of a syntax error, in lines and characters"},
        {"{\"cockpit\": \"ä\" x}", "ist kein gültiges JSON (Zeile 1, Spalte 17)", "columns count characters, not bytes"},
        {"{\"cockpit\": \"a\"} {}", "ist kein gültiges JSON (Zeile 1, Spalte 18)", "text after the object"},
        {"{\"cockpit\": \"a\", \"cockpit\": \"b\"}", "nennt \u201Ecockpit\u201C zweimal", "a member twice"},
        {"{\"autostart\": true, \"autostart\": false}", "nennt \u201Eautostart\u201C zweimal", "a flag twice"},
        {"\xEF\xBB\xBF{}", "beginnt mit einer Byte-Order-Mark", "a byte-order mark"},
        {std::string_view("{}\0{\"autostart\": true}", 22), "enthält ein NUL-Byte (Zeile 1, Spalte 3)", "a NUL byte"},
        {"{\"cockpit\": \"\xC3\"}", "ist kein gültiges UTF-8", "not UTF-8"},
        {"[]", "ist kein JSON-Objekt", "an array"},
        {"\"meinbetrieb\"", "ist kein JSON-Objekt", "a bare string"},
        {R"({"cockpit": 5})", "\u201Ecockpit\u201C muss ein Text sein", "a number for the cockpit"},
        {R"({"cockpit": ["a"]})", "\u201Ecockpit\u201C muss ein Text sein", "a list for the cockpit"},
        {R"({"betrieb_festgelegt": "true"})", "\u201Ebetrieb_festgelegt\u201C muss true oder false sein",
         "a text for a flag"},
        {R"({"autostart": 1})", "\u201Eautostart\u201C muss true oder false sein", "a number for a flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto preset = read_preset(c.json);
        ASSERT_FALSE(preset);
        EXPECT_EQ(preset.error(), c.reason);
    }
}

TEST(PlanCockpit, WeighsThePresetAgainstTheStoredCockpit)
{
    struct Case {
        Preset preset;
        // Raw text, parsed before it is weighed: "meinbetrieb" equals the preset
        // "meinbetrieb.solvane.de", and "mein_betrieb" counts as nothing stored.
        std::optional<std::string> stored;
        std::optional<std::string_view> address;
        // True only where the preset's cockpit is to take the place of what is stored; a stored
        // cockpit that is kept leaves it false.
        bool adopt;
        // Set only where an unusable preset leaves no address. With ANDER stored,
        // meinbetrieb.example.org gives no error, since there is still a cockpit to open.
        std::optional<AddressError> preset_error;
        std::string_view why;
    };
    const Case cases[] = {
        {make(), std::nullopt, std::nullopt, false, std::nullopt, "nothing anywhere: the setup page"},
        {make(), std::string(MEIN), MEIN, false, std::nullopt, "no preset: the stored cockpit"},
        {make(), "kein cockpit.de", std::nullopt, false, std::nullopt, "no preset, unusable stored text: the setup page"},
        {make("MeinBetrieb"), std::nullopt, MEIN, true, std::nullopt, "first start: the preset is taken"},
        {make("MeinBetrieb"), "mein_betrieb", MEIN, true, std::nullopt, "an unusable stored text counts as none"},
        {make("meinbetrieb"), std::string(MEIN), MEIN, false, std::nullopt, "the same cockpit stored: nothing to take"},
        {make("meinbetrieb.solvane.de"), "meinbetrieb", MEIN, false, std::nullopt, "the same cockpit in another form"},
        {make("meinbetrieb"), std::string(ANDER), ANDER, false, std::nullopt, "not fixed: the user's own choice wins"},
        {make("meinbetrieb", true), std::string(ANDER), MEIN, true, std::nullopt, "fixed: another stored one is replaced"},
        {make("meinbetrieb", true), std::string(MEIN), MEIN, false, std::nullopt, "fixed and stored alike"},
        {make("http://meinbetrieb.solvane.de"), std::nullopt, std::nullopt, false, AddressError::NotHttps,
         "an unusable preset explains the setup page"},
        {make(""), std::nullopt, std::nullopt, false, AddressError::Empty, "an empty preset text"},
        {make("meinbetrieb.example.org", true), std::string(ANDER), ANDER, false, std::nullopt,
         "an unusable preset replaces nothing, fixed or not"},
        {make(std::nullopt, true, true), std::string(ANDER), ANDER, false, std::nullopt, "fixed without a cockpit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto plan = plan_cockpit(c.preset, c.stored);
        ASSERT_EQ(plan.address.has_value(), c.address.has_value());
        if (c.address) {
            EXPECT_EQ(plan.address->href(), *c.address);
        }
        EXPECT_EQ(plan.adopt, c.adopt);
        EXPECT_EQ(plan.preset_error, c.preset_error);
        EXPECT_FALSE(plan.link);
    }
}

TEST(PlanCockpit, AfterTheUserClearedTheBusinessOnlyAFixedOneReturns)
{
    // Nothing is stored here, so the third argument alone separates this from a first start, where
    // the table above expects make("meinbetrieb") to be adopted.
    const auto cleared = [](const Preset& preset) { return plan_cockpit(preset, std::nullopt, StoredChoice::Cleared); };
    EXPECT_FALSE(cleared(make("meinbetrieb")).address) << "the user asked for the setup page";
    EXPECT_FALSE(cleared(make("meinbetrieb")).preset_error);
    EXPECT_FALSE(cleared(make("nicht.example.org")).preset_error) << "nothing to explain: the user chose to set up";
    const auto fixed = cleared(make("meinbetrieb", true));
    ASSERT_TRUE(fixed.address) << "a fixed business comes back whatever the file holds";
    EXPECT_EQ(fixed.address->href(), MEIN);
    EXPECT_TRUE(fixed.adopt);
}

TEST(PlanCockpit, AnInvitationLinkIsOpenedWhenThePresetIsTaken)
{
    // The preset's text serves twice: its origin becomes the address, MEIN, and the full text with
    // path and query becomes the link.
    const Preset preset = make("https://meinbetrieb.solvane.de/einladung?code=x", true);
    const auto first = plan_cockpit(preset, std::nullopt);
    ASSERT_TRUE(first.link);
    EXPECT_EQ(first.address->href(), MEIN);
    EXPECT_EQ(first.link->href(), "https://meinbetrieb.solvane.de/einladung?code=x");
    // Once it is the user's, later starts open the start page as usual.
    EXPECT_FALSE(plan_cockpit(preset, std::string(MEIN)).link);
}

TEST(FixedCockpit, IsThePresetsElseTheStoredOne)
{
    struct Case {
        Preset preset;
        std::optional<std::string> stored;
        std::optional<std::string_view> fixed;
        std::string_view why;
    };
    // Unlike in plan_cockpit, a usable preset that is not fixed has no say here. When fixed, the
    // preset's cockpit comes first, then the stored one, then none: nicht.example.org gives ANDER
    // if that is stored and no value otherwise.
    const Case cases[] = {
        {make("meinbetrieb"), std::string(ANDER), std::nullopt, "not fixed: every business may be set up"},
        {make("meinbetrieb", true), std::string(ANDER), MEIN, "the preset's cockpit"},
        {make("meinbetrieb", true), std::nullopt, MEIN, "the preset's cockpit before it is stored"},
        {make(std::nullopt, true), std::string(ANDER), ANDER, "fixed alone keeps the stored one"},
        {make(std::nullopt, true), std::nullopt, std::nullopt, "fixed alone, nothing set up yet: the first one may be"},
        {make("nicht.example.org", true), std::string(ANDER), ANDER, "an unusable preset fixes the stored one"},
        {make("nicht.example.org", true), std::nullopt, std::nullopt, "an unusable preset and nothing stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto fixed = fixed_cockpit(c.preset, c.stored);
        ASSERT_EQ(fixed.has_value(), c.fixed.has_value());
        if (c.fixed) {
            EXPECT_EQ(fixed->href(), *c.fixed);
        }
    }
}

TEST(ForcedAutostart, WritesOnlyWhatDiffers)
{
    using enum AutostartStep;
    struct Case {
        std::optional<bool> forced;
        // No value means the state is unknown. That counts as differing from a forced value, so
        // forced on with an unknown state gives Enable, not Keep.
        std::optional<bool> reported;
        AutostartStep step;
    };
    // Three forced states times three reported ones make these nine rows, so each combination is
    // covered. Without a forced value the step is Keep, whatever is reported.
    const Case cases[] = {
        {std::nullopt, true, Keep},  {std::nullopt, false, Keep},  {std::nullopt, std::nullopt, Keep},
        {true, true, Keep},          {true, false, Enable},        {true, std::nullopt, Enable},
        {false, false, Keep},        {false, true, Disable},       {false, std::nullopt, Disable},
    };
    for (const auto& c : cases) {
        Preset preset;
        preset.autostart = c.forced;
        EXPECT_EQ(forced_autostart_step(preset, c.reported), c.step)
            << "forced " << (c.forced ? (*c.forced ? "on" : "off") : "-") << ", reported "
            << (c.reported ? (*c.reported ? "on" : "off") : "unknown");
    }
}

}  // namespace
}  // namespace solvane
