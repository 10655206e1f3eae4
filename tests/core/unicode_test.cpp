// NFC against the Unicode Consortium's own NormalizationTest.txt (of the same version as the
// generated tables), and the properties the IDNA rules read, at the points where a wrong table
// layout or a wrong default would show.
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace solvane::unicode {
namespace {

std::u32string code_points(const std::string& field)
{
    std::u32string out;
    std::istringstream in(field);
    std::string hex;
    while (in >> hex) out += static_cast<char32_t>(std::stoul(hex, nullptr, 16));
    return out;
}

std::string hex(std::u32string_view s)
{
    std::ostringstream out;
    for (const char32_t c : s) out << std::hex << std::uppercase << static_cast<std::uint32_t>(c) << ' ';
    return out.str();
}

TEST(Unicode, NfcMatchesTheNormalizationTestData)
{
    std::ifstream file(SOLVANE_NORMALIZATION_TEST);
    ASSERT_TRUE(file) << SOLVANE_NORMALIZATION_TEST;
    std::string line;
    int checked = 0, failed = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<std::u32string> columns;
        std::istringstream fields(line);
        std::string field;
        while (columns.size() < 5 && std::getline(fields, field, ';')) columns.push_back(code_points(field));
        ASSERT_EQ(columns.size(), 5u) << line;
        // c2 == toNFC(c1) == toNFC(c2) == toNFC(c3); c4 == toNFC(c4) == toNFC(c5)
        const std::u32string* expected[] = {&columns[1], &columns[1], &columns[1], &columns[3], &columns[3]};
        for (std::size_t i = 0; i < 5; ++i) {
            const std::u32string got = nfc(columns[i]);
            if (got != *expected[i] && ++failed <= 20)
                ADD_FAILURE() << "NFC(" << hex(columns[i]) << ") = " << hex(got) << ", expected " << hex(*expected[i]);
        }
        ++checked;
    }
    EXPECT_GT(checked, 15000);
    EXPECT_EQ(failed, 0);
}

TEST(Unicode, PropertiesAtTheEdgesOfTheirRanges)
{
    struct Case {
        char32_t cp;
        BidiClass bidi;
        JoiningType joining;
        std::uint8_t ccc;
        bool mark;
        const char* why;
    };
    const Case cases[] = {
        {U'a', BidiClass::L, JoiningType::U, 0, false, "ASCII letter"},
        {U'1', BidiClass::EN, JoiningType::U, 0, false, "European digit"},
        {U'-', BidiClass::ES, JoiningType::U, 0, false, "hyphen-minus"},
        {0x0301, BidiClass::NSM, JoiningType::T, 230, true, "combining acute: a transparent mark"},
        {0x05D0, BidiClass::R, JoiningType::U, 0, false, "Hebrew alef"},
        {0x0628, BidiClass::AL, JoiningType::D, 0, false, "Arabic beh joins on both sides"},
        {0x0627, BidiClass::AL, JoiningType::R, 0, false, "Arabic alef joins to the right"},
        {0x0660, BidiClass::AN, JoiningType::U, 0, false, "Arabic-Indic digit"},
        {0x094D, BidiClass::NSM, JoiningType::T, kCombiningClassVirama, true, "Devanagari virama"},
        {0x200C, BidiClass::BN, JoiningType::U, 0, false, "zero width non-joiner"},
        {0x200D, BidiClass::BN, JoiningType::C, 0, false, "zero width joiner joins causally"},
        {0x0903, BidiClass::L, JoiningType::U, 0, true, "a spacing mark (Mc) is a mark"},
        {0x05FF, BidiClass::R, JoiningType::U, 0, false, "unassigned in the Hebrew block defaults to R"},
        {0x08A0, BidiClass::AL, JoiningType::D, 0, false, "Arabic Extended-A"},
        {0x10FFFF, BidiClass::BN, JoiningType::U, 0, false, "the last code point: a noncharacter"},
        {0xE0001, BidiClass::BN, JoiningType::T, 0, false, "a format character is transparent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bidi_class(c.cp), c.bidi);
        EXPECT_EQ(joining_type(c.cp), c.joining);
        EXPECT_EQ(combining_class(c.cp), c.ccc);
        EXPECT_EQ(is_mark(c.cp), c.mark);
    }
}

TEST(Unicode, NfcComposesHangulAndLeavesBlockedMarks)
{
    EXPECT_EQ(nfc(U"\u1100\u1161\u11A8"), U"\uAC01");              // L V T jamo to one syllable
    EXPECT_EQ(nfc(U"\uAC00\u11A8"), U"\uAC01");                    // LV syllable + T
    EXPECT_EQ(nfc(U"e\u0327\u0301"), U"\u0229\u0301");            // cedilla (202) first, acute kept apart
    EXPECT_EQ(nfc(U"e\u0301\u0327"), U"\u0229\u0301");            // reordered before composing
    EXPECT_EQ(nfc(U"\u0301e"), U"\u0301e");                        // a leading mark composes with nothing
    EXPECT_EQ(nfc(U"\u212B"), U"\u00C5");                          // a singleton decomposes for good
    EXPECT_EQ(nfc(U""), U"");
}

}  // namespace
}  // namespace solvane::unicode
