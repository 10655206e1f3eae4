#include "core/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(Utf8, DecodesWithOneReplacementPerIllFormedSubpart)
{
    struct Case { std::string_view bytes; std::u32string code_points; bool valid; std::string_view why; };
    const Case cases[] = {
        {"", U"", true, "nothing"},
        {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U"aä€😀", true, "one to four bytes"},
        {"\xC0\xAF", U"\uFFFD\uFFFD", false, "an overlong lead byte and its continuation are two subparts"},
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false, "E0 needs A0..BF next: each byte on its own"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false, "a surrogate is not a scalar value"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false, "above U+10FFFF"},
        {"\xE2\x82", U"\uFFFD", false, "a sequence cut off at the end is one subpart"},
        {"\xE2\x82x", U"\uFFFDx", false, "the offending byte is read again"},
        {"\xF0\x9F\x98", U"\uFFFD", false, "three of four bytes"},
        {"\x80", U"\uFFFD", false, "a lone continuation byte"},
        {"\xFF\xFE", U"\uFFFD\uFFFD", false, "bytes that never occur"},
        {std::string_view("a\0b", 3), std::u32string(U"a\0b", 3), true, "NUL is a scalar value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(utf8::decode(c.bytes), c.code_points);
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
        if (c.valid) {
            EXPECT_EQ(utf8::encode(c.code_points), c.bytes) << "encoding gives the bytes back";
        }
    }
}

TEST(Utf8, EncodesEveryLengthAtItsBoundaries)
{
    for (const char32_t code_point : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        SCOPED_TRACE(static_cast<unsigned>(code_point));
        const std::string bytes = utf8::encode(std::u32string(1, code_point));
        const utf8::Step step = utf8::next(bytes);
        EXPECT_TRUE(step.valid);
        EXPECT_EQ(step.code_point, code_point);
        EXPECT_EQ(step.length, bytes.size());
    }
    EXPECT_TRUE(utf8::is_ascii("plain text"));
    EXPECT_FALSE(utf8::is_ascii("grüß"));
}

}  // namespace
}  // namespace solvane
