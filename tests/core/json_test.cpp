/*
 * Pins down three JSON formats: the description a cockpit gives of itself, the settings file with
 * one address, and the placement file with a record per label. The description passes two stages,
 * decode_desktop_info for members and types and validate_desktop_info for the values. The two
 * files are tested in both directions: the writers must give exact bytes, and the readers must
 * take those bytes back and refuse malformed text as a whole. Helper functions build the texts so
 * that a row differs from a valid one only where it matters.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace solvane {
namespace {

using namespace std::string_literals;

// ---- cockpit self-description -------------------------------------------------------

constexpr std::string_view full_info = R"({
  "product": "solvane",
  "brand_name": "Bäckerei Müller",
  "cockpit_path": "/cockpit",
  "logo_path": "/logo.png",
  "identity_origins": ["https://login.example", "https://id.example:8443"],
  "demo": true,
  "minimum_app_version": "0.1.0"
})";

// The optional members differ from their defaults here (a logo, two origins, demo true), so one
// that was skipped while reading would show.
TEST(DecodeDesktopInfo, ReadsEveryMember)
{
    const auto info = decode_desktop_info(full_info);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->product, "solvane");
    EXPECT_EQ(info->brand_name, "Bäckerei Müller");
    EXPECT_EQ(info->cockpit_path, "/cockpit");
    EXPECT_EQ(info->logo_path, "/logo.png");
    EXPECT_EQ(info->identity_origins, (std::vector<std::string>{"https://login.example", "https://id.example:8443"}));
    EXPECT_TRUE(info->demo);
    EXPECT_EQ(info->minimum_app_version, "0.1.0");
}

// The members also come in another order than above. A null logo_path counts as absent; null for
// demo or identity_origins is refused in the table below.
TEST(DecodeDesktopInfo, OptionalMembersTakeTheirDefaults)
{
    const auto info = decode_desktop_info(
        R"({"minimum_app_version":"1","cockpit_path":"/","brand_name":"B","product":"solvane","logo_path":null})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->logo_path, std::nullopt);
    EXPECT_TRUE(info->identity_origins.empty());
    EXPECT_FALSE(info->demo);
}

// The body is a std::string because rows are put together at run time and one of them contains a
// NUL byte.
struct DecodeCase {
    std::string body;
    bool decodes;
    std::string_view why;
};

// The first three required members; cases add the rest, repeat one or change a type.
const std::string base_members = R"("product":"solvane","brand_name":"B","cockpit_path":"/")";
// The result is a valid object only if extra is not empty, since a comma comes before it.
// minimum_app_version is left out of base_members, so a row that should decode has to supply it.
std::string with(std::string_view extra)
{
    return "{" + base_members + "," + std::string(extra) + "}";
}

TEST(DecodeDesktopInfo, StrictAboutMembersTypesAndTrailingText)
{
    // Members the decoder knows may appear once only, even with the same value again, while
    // unknown ones may repeat. In the NUL row the s suffix keeps the full length; as a plain C
    // string the text would end before the NUL and the row would test nothing.
    const DecodeCase cases[] = {
        {with(R"("minimum_app_version":"1")"), true, "the required members alone"},
        {" \t\r\n" + with(R"("minimum_app_version":"1")") + "\n\t ", true, "white space around the object"},
        {with(R"("minimum_app_version":"1","extra":{"deep":[1,{"x":null}]},"n":1.5e300,"s":"x")"), true,
         "members not in the table are ignored, whatever their values"},
        {with(R"("minimum_app_version":"1","extra":1,"extra":2)"), true, "an ignored member may repeat"},
        {"{" + base_members + "}", false, "minimum_app_version missing"},
        {R"({"brand_name":"B","cockpit_path":"/","minimum_app_version":"1"})", false, "product missing"},
        {with(R"("minimum_app_version":"1","product":"solvane")"), false, "a member given twice"},
        {with(R"("minimum_app_version":"1","demo":false,"demo":false)"), false, "an optional member given twice"},
        {R"({"product":"solvane","brand_name":null,"cockpit_path":"/","minimum_app_version":"1"})", false,
         "null for brand_name"},
        {with(R"("minimum_app_version":"1","demo":null)"), false, "null for demo"},
        {with(R"("minimum_app_version":"1","demo":"true")"), false, "a string for demo"},
        {with(R"("minimum_app_version":1)"), false, "a number for a string"},
        {with(R"("minimum_app_version":"1","logo_path":5)"), false, "logo_path neither string nor null"},
        {with(R"("minimum_app_version":"1","identity_origins":null)"), false, "null for identity_origins"},
        {with(R"("minimum_app_version":"1","identity_origins":"https://login.example")"), false,
         "identity_origins as a single string"},
        {with(R"("minimum_app_version":"1","identity_origins":["https://a.example",{}])"), false,
         "identity_origins holding a non-string"},
        {with(R"("minimum_app_version":"1")") + " x", false, "trailing text"},
        {with(R"("minimum_app_version":"1")") + "{}", false, "a second value"},
        {with(R"("minimum_app_version":"1")") + "\0 x"s, false, "trailing text after a NUL byte"},
        {"\xEF\xBB\xBF" + with(R"("minimum_app_version":"1")"), false, "a byte-order mark"},
        {"", false, "an empty body"},
        {"<!DOCTYPE html><html></html>", false, "an HTML page"},
        {"[" + with(R"("minimum_app_version":"1")") + "]", false, "an array at the top"},
        {with(R"("minimum_app_version":"1",)"), false, "a trailing comma"},
        {with(R"("minimum_app_version":"\xC3")"), false, "a string that is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode_desktop_info(c.body).has_value(), c.decodes) << c.body;
    }
}

TEST(DecodeDesktopInfo, DeepNestingInAnIgnoredMemberIsHarmless)
{
    // 100,000 levels of arrays: a parser that called itself for each level could run out of stack
    // here. The value belongs to an unknown member, so it must be skipped and the object still
    // accepted.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(decode_desktop_info(with(R"("minimum_app_version":"1","x":)" + deep)));
}

// The smallest record that passes validation; the optional members keep their defaults. Each row
// below starts from it and changes one member, so a refusal can be put down to that change.
DesktopInfo valid_info()
{
    DesktopInfo info;
    info.product = "solvane";
    info.brand_name = "Bäckerei Müller";
    info.cockpit_path = "/cockpit";
    info.minimum_app_version = "0.1.0";
    return info;
}

// A plain function pointer is enough, because the lambdas in the table capture nothing and convert
// to one.
struct ValidateCase {
    void (*change)(DesktopInfo&);
    bool valid;
    std::string_view why;
};

TEST(ValidateDesktopInfo, AppliesEveryRule)
{
    // The limit on brand_name is counted in bytes: 158 + 2 for the ü gives 160 and passes, 159 + 2
    // gives 161 and fails. Origins must already be in canonical form. Validation does not tidy up
    // a capital letter, a default port or a trailing slash but refuses the record.
    const ValidateCase cases[] = {
        {[](DesktopInfo&) {}, true, "a plain valid record"},
        {[](DesktopInfo& i) { i.brand_name = std::string(160, 'a'); }, true, "brand_name of 160 bytes"},
        {[](DesktopInfo& i) { i.brand_name = std::string(161, 'a'); }, false, "brand_name of 161 bytes"},
        {[](DesktopInfo& i) { i.brand_name = std::string(158, 'a') + "ü"; }, true, "an umlaut counts two: 160"},
        {[](DesktopInfo& i) { i.brand_name = std::string(159, 'a') + "ü"; }, false, "an umlaut counts two: 161"},
        {[](DesktopInfo& i) { i.brand_name = "   "; }, false, "brand_name of spaces only"},
        {[](DesktopInfo& i) { i.brand_name = "\u3000\u00a0\t"; }, false, "brand_name of Unicode white space"},
        {[](DesktopInfo& i) { i.brand_name = ""; }, false, "empty brand_name"},
        {[](DesktopInfo& i) { i.brand_name = " B "; }, true, "white space around a name is fine"},
        {[](DesktopInfo& i) { i.product = "Solvane"; }, false, "product differs in case"},
        {[](DesktopInfo& i) { i.product = "solvane "; }, false, "product with a trailing space"},
        {[](DesktopInfo& i) { i.product = " solvane"; }, false, "product with a leading space"},
        {[](DesktopInfo& i) { i.cockpit_path = "cockpit"; }, false, "cockpit_path not rooted"},
        {[](DesktopInfo& i) { i.cockpit_path = "//evil.example/x"; }, false, "cockpit_path to another host"},
        {[](DesktopInfo& i) { i.logo_path = "/logo.png"; }, true, "a rooted logo_path"},
        {[](DesktopInfo& i) { i.logo_path = ""; }, false, "an empty logo_path"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://login.example"}; }, true, "a canonical origin"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://login.example:8443"}; }, true,
         "a canonical origin with its port"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://login.example/"}; }, false, "a trailing slash"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://Login.example"}; }, false, "a capital letter"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://login.example:443"}; }, false, "the default port"},
        {[](DesktopInfo& i) { i.identity_origins = {"http://login.example"}; }, false, "plain http"},
        {[](DesktopInfo& i) { i.identity_origins = {"https://login.example", "login.example"}; }, false,
         "every entry counts, not only the first"},
        {[](DesktopInfo& i) { i.identity_origins = {""}; }, false, "an empty origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new record for each row, so that no change carries over to the next.
        auto info = valid_info();
        c.change(info);
        EXPECT_EQ(validate_desktop_info(info), c.valid);
    }
}

// The path needs one leading slash with no second one after it, and a backslash is refused even
// further in. The check works on the text alone, before a URL is built from it.
TEST(IsRootedPath, KeepsPathsOnTheCockpitsOrigin)
{
    const struct {
        std::string_view text;
        bool rooted;
        std::string_view why;
    } cases[] = {
        {"/", true, "the root"},
        {"/cockpit", true, "a plain path"},
        {"/a/b?x=1", true, "a path with a query"},
        {"", false, "empty"},
        {"cockpit", false, "no leading slash"},
        {"//host/x", false, "a network-path reference to another host"},
        {"//", false, "two slashes only"},
        {"/a\\b", false, "a backslash, which special URLs read as a slash"},
        {"/\\host", false, "slash and backslash lead to another host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_rooted_path(c.text), c.rooted) << c.text;
    }
}

// ---- settings file --------------------------------------------------------------------

TEST(WriteStored, WritesTheExactBytes)
{
    // The expected texts fix the layout too: two spaces of indentation and no line break at the
    // end. No address is written as null and an empty one as "", so the two stay distinct in the
    // file. The literal with U+FFFD is split because the b after it would otherwise be read as
    // part of the hex escape.
    const struct {
        std::optional<std::string> cockpit;
        std::string_view bytes;
        std::string_view why;
    } cases[] = {
        {"https://meinbetrieb.solvane.de/", "{\n  \"cockpit\": \"https://meinbetrieb.solvane.de/\"\n}",
         "an address, slashes as they are"},
        {std::nullopt, "{\n  \"cockpit\": null\n}", "no address"},
        {"", "{\n  \"cockpit\": \"\"\n}", "an empty text is still a text"},
        {"müller\u2028", "{\n  \"cockpit\": \"müller\u2028\"\n}", "non-ASCII as it is"},
        {"a\"b\\c", "{\n  \"cockpit\": \"a\\\"b\\\\c\"\n}", "quote and backslash escaped"},
        {"\b\f\n\r\t\x01\x1f\x7f", "{\n  \"cockpit\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"\n}",
         "control characters escaped, DEL as it is"},
        {"a\xFF" "b", "{\n  \"cockpit\": \"a\xEF\xBF\xBD" "b\"\n}", "a byte that is not UTF-8 becomes U+FFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(write_stored(Stored{c.cockpit}), c.bytes);
    }
}

TEST(ReadStored, ReadsWhatItWrites)
{
    // The third value mixes characters that need an escape (quote, backslash, line feed, U+0001)
    // with some that do not. Only valid UTF-8 can come back unchanged, as the writer replaces
    // other bytes.
    for (const auto& cockpit : {std::optional<std::string>{"https://a.solvane.de/"}, std::optional<std::string>{},
                                std::optional<std::string>{"\"\\\n\x01 ü /"}}) {
        // Only a label for the failure message; a missing address shows as "null".
        SCOPED_TRACE(cockpit.value_or("null"));
        EXPECT_EQ(read_stored(write_stored(Stored{cockpit})), Stored{cockpit});
    }
}

TEST(ReadStored, AcceptsTheObjectFormOnly)
{
    // A bare std::nullopt means that the file is refused, while std::optional<std::string>{} means
    // that it is readable but holds no address. Only the top-level cockpit counts, so the one
    // nested in an array is ignored, whatever its type. The encoding, by contrast, is checked in
    // ignored values too.
    const struct {
        std::string bytes;
        std::optional<std::optional<std::string>> result;  // outer: readable at all
        std::string_view why;
    } cases[] = {
        {R"({"cockpit":"https://a.solvane.de/"})", std::optional<std::string>{"https://a.solvane.de/"},
         "compact form"},
        {R"({"a":[1,{"cockpit":5}],"cockpit":" meinbetrieb ","b":{"c":null}})", std::optional<std::string>{" meinbetrieb "},
         "extra keys around it, text unchanged"},
        {R"({"x":1,"x":true})", std::optional<std::string>{}, "extra keys may repeat and need no cockpit"},
        {"{}", std::optional<std::string>{}, "no cockpit"},
        {"\n {\"cockpit\": null} \r\n", std::optional<std::string>{}, "null, white space around"},
        {R"({"cockpit":"a","cockpit":"a"})", std::nullopt, "cockpit twice"},
        {R"({"cockpit":null,"cockpit":"a"})", std::nullopt, "cockpit twice, first null"},
        {R"({"cockpit":5})", std::nullopt, "a number"},
        {R"({"cockpit":false})", std::nullopt, "a boolean"},
        {R"({"cockpit":["a"]})", std::nullopt, "an array"},
        {R"({"cockpit":{}})", std::nullopt, "an object"},
        {"5", std::nullopt, "a top-level number"},
        {R"("https://a.solvane.de/")", std::nullopt, "a top-level string"},
        {"null", std::nullopt, "a top-level null"},
        {R"({"cockpit":null} x)", std::nullopt, "trailing text"},
        {R"({"cockpit":null}})", std::nullopt, "a second closing brace"},
        {"{\"cockpit\":null}\0"s, std::nullopt, "a trailing NUL byte"},
        {"\xEF\xBB\xBF{\"cockpit\":null}", std::nullopt, "a byte-order mark"},
        {"{\"x\":\"\xC3\x28\",\"cockpit\":null}", std::nullopt, "invalid UTF-8 in an ignored value"},
        {"{\"x\":\"\xED\xA0\x80\"}", std::nullopt, "an encoded surrogate"},
        {"{\"x\":\"\xC0\xAF\"}", std::nullopt, "an overlong form"},
        {"", std::nullopt, "an empty file"},
        {"{\"cockpit\":\"a\"", std::nullopt, "cut off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto stored = read_stored(c.bytes);
        // Must be an ASSERT: the comparison below dereferences c.result, which holds a value only
        // if both sides agree. The first wrong row therefore ends the test.
        ASSERT_EQ(stored.has_value(), c.result.has_value()) << c.bytes;
        if (stored) {
            EXPECT_EQ(stored->cockpit, *c.result);
        }
    }
}

// ---- placement file -----------------------------------------------------------------

TEST(WritePlacementFile, WritesTheExactBytes)
{
    // An empty memory is written without a line break between the braces.
    EXPECT_EQ(write_placement_file({}), "{}");

    PlacementMemory memory;
    // The values are given by position: width, height, x, y, prev_x, prev_y, maximized, visible,
    // decorated, fullscreen. Swapping two fields of the same type in PlacementRecord would still
    // compile, but the expected text below would no longer match.
    memory.push_back({"main", {1280, 800, -10, 20, 30, -40, true, false, true, false}});
    // The second record holds the extremes: the largest unsigned 32-bit width and the smallest and
    // largest signed positions. The smallest is written as a subtraction because 2147483648 by
    // itself does not fit a 32-bit int.
    memory.push_back({"ansicht-1", {4294967295u, 1, -2147483647 - 1, 2147483647, 0, 0, false, true, false, true}});
    EXPECT_EQ(write_placement_file(memory), R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": -10,
    "y": 20,
    "prev_x": 30,
    "prev_y": -40,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  },
  "ansicht-1": {
    "width": 4294967295,
    "height": 1,
    "x": -2147483648,
    "y": 2147483647,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": false,
    "fullscreen": true
  }
})");
    EXPECT_EQ(read_placement_file(write_placement_file(memory)), memory);
}

TEST(WritePlacementFile, KeepsTheFileReadableWhenALabelRepeats)
{
    // The last two labels differ in memory, but FF and FE are both written as U+FFFD and would
    // meet as the same label in the file. As the reader refuses a repeated label, the writer has
    // to compare labels after the replacement and drop the later record.
    PlacementMemory memory = {{"main", {1, 1, 0, 0, 0, 0, false, true, true, false}},
                              {"main", {2, 2, 0, 0, 0, 0, false, true, true, false}},
                              {"a\xFF", {3, 3, 0, 0, 0, 0, false, true, true, false}},
                              {"a\xFE", {4, 4, 0, 0, 0, 0, false, true, true, false}}};
    const auto read = read_placement_file(write_placement_file(memory));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], memory[0]) << "the first record of a label is kept";
    // Width 3 belongs to the first of the two colliding records. The whole entry cannot be
    // compared, since its label came back with U+FFFD in place of the byte FF.
    EXPECT_EQ((*read)[1].record.width, 3u);
}

// Kept on one line without blanks, because replaced() searches for a quoted name followed directly
// by a colon and takes the next comma as the end of the value.
const std::string record_members =
    R"("width":800,"height":600,"x":-5,"y":7,"prev_x":1,"prev_y":2,"maximized":true,"visible":false,"decorated":true,"fullscreen":false)";
// The same values as in record_members; the two have to be changed together.
const PlacementRecord record_read = {800, 600, -5, 7, 1, 2, true, false, true, false};

// A file with one record "main" made of `members`.
std::string file_with(std::string_view members)
{
    return R"({"main":{)" + std::string(members) + "}}";
}
// Swaps one value in record_members. For "width" and "-1" the key "width": is found at 0 and has 8
// characters, so the value runs from 8 to the comma at 11, and 800 becomes -1. The quotes in the
// key keep "x" from matching inside "prev_x". The last member has no comma after it, so its value
// runs to the end. The name must be one of the members of record_members.
std::string replaced(std::string_view name, std::string_view value)
{
    std::string members = record_members;
    const std::string key = "\"" + std::string(name) + "\":";
    const auto at = members.find(key) + key.size();
    const auto end = members.find(',', at);
    members.replace(at, (end == std::string::npos ? members.size() : end) - at, value);
    return file_with(members);
}

TEST(ReadPlacementFile, ReadsRecordsInFileOrder)
{
    // "zweites" comes before "main", so a reader that sorted the labels would fail. Its members
    // stand in reverse order, and the second record carries two unknown ones, one of them nested.
    const auto memory = read_placement_file(
        R"( {"zweites":{"fullscreen":false,"decorated":true,"visible":false,"maximized":true,"prev_y":2,"prev_x":1,"y":7,"x":-5,"height":600,"width":800},)"
        R"("main":{)" + record_members + R"(,"future":{"a":[1,2]},"future2":null}} )");
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory->size(), 2u);
    EXPECT_EQ((*memory)[0], (PlacementEntry{"zweites", record_read})) << "members in any order";
    EXPECT_EQ((*memory)[1], (PlacementEntry{"main", record_read})) << "other members ignored";
}

TEST(ReadPlacementFile, AnyFaultMakesTheWholeFileUnusable)
{
    // Accepted numbers lie on the edge of their range and refused ones just past it: 0 to
    // 4294967295 for width and height, -2147483648 to 2147483647 for the positions.
    // 18446744073709551616 is 2 to the power of 64 and would wrap round to 0 in a 64-bit sum, so
    // overflow must be noticed while reading. 800.0 and 8e2 equal 800 but are refused for the way
    // they are written. One bad record costs the good ones too, as the row with "other" shows.
    const struct {
        std::string text;
        bool usable;
        std::string_view why;
    } cases[] = {
        {"{}", true, "an empty memory"},
        {replaced("width", "4294967295"), true, "the largest width"},
        {replaced("x", "-2147483648"), true, "the smallest x"},
        {replaced("y", "2147483647"), true, "the largest y"},
        {replaced("width", "-0"), true, "minus zero is zero"},
        {replaced("width", "-1"), false, "a negative width"},
        {replaced("height", "4294967296"), false, "a height past 32 bits"},
        {replaced("x", "2147483648"), false, "x past the signed range"},
        {replaced("prev_y", "-2147483649"), false, "prev_y below the signed range"},
        {replaced("width", "18446744073709551616"), false, "a width past 64 bits"},
        {replaced("width", "1.5"), false, "a fraction"},
        {replaced("width", "800.0"), false, "a whole number written as a fraction"},
        {replaced("width", "8e2"), false, "a number with an exponent"},
        {replaced("x", "true"), false, "a boolean for a number"},
        {replaced("x", "\"5\""), false, "a string for a number"},
        {replaced("maximized", "0"), false, "a number for a boolean"},
        {replaced("visible", "null"), false, "null for a boolean"},
        {file_with(R"("width":800,"height":600,"x":-5,"y":7,"prev_x":1,"maximized":true,"visible":false,"decorated":true,"fullscreen":false)"),
         false, "prev_y missing"},
        {file_with(record_members + R"(,"width":800)"), false, "width given twice"},
        {R"({"main":{)" + record_members + R"(},"main":{)" + record_members + "}}", false, "a label given twice"},
        {R"({"main":{)" + record_members + R"(},"other":5})", false, "a second record that is no object"},
        {R"({"main":[]})", false, "a record that is an array"},
        {"[]", false, "an array at the top"},
        {"null", false, "null at the top"},
        {file_with(record_members) + ",", false, "trailing text"},
        {file_with(record_members).substr(0, 40), false, "cut off"},
        {"", false, "an empty file"},
        {"\xEF\xBB\xBF{}", false, "a byte-order mark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Checks only whether the text is accepted; the values read are compared in the test
        // above.
        EXPECT_EQ(read_placement_file(c.text).has_value(), c.usable) << c.text;
    }
}

TEST(PlacementMemory, NewLabelsGetAnUntouchedRecordAtTheEnd)
{
    PlacementMemory memory = {{"main", record_read}};
    EXPECT_EQ(find_placement(memory, "ansicht-1"), nullptr);
    // Unlike find_placement, which answers a missing label with a null pointer, placement_for adds
    // a record for it and returns a reference into memory.
    PlacementRecord& added = placement_for(memory, "ansicht-1");
    EXPECT_TRUE(is_untouched(added));
    EXPECT_EQ(memory.back().label, "ansicht-1");
    // Comparing addresses and not values shows that the stored record itself is returned, so a
    // change made through the reference reaches memory.
    EXPECT_EQ(&placement_for(memory, "main"), &memory.front().record) << "an existing label is not added again";
    EXPECT_EQ(memory.size(), 2u);

    PlacementRecord moved;
    moved.x = 1;
    EXPECT_FALSE(is_untouched(moved));
    // A new record counts as visible, so false is already a change.
    PlacementRecord hidden;
    hidden.visible = false;
    EXPECT_FALSE(is_untouched(hidden)) << "every member counts";
}

}  // namespace
}  // namespace solvane
