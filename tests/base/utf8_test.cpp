/*
 * Tests the UTF-8 helpers. to_utf8_lossy keeps valid text as it is and writes a replacement
 * character in place of each invalid piece. is_valid_utf8 tells whether any such piece exists.
 * decode_utf8 reads one character at an offset and returns how many bytes it used. The last test
 * walks a mixed string by those lengths to show that they always advance and that together they
 * cover every byte.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

TEST(Utf8, LossyConversionReplacesEachMaximalInvalidSequence)
{
    struct Case {
        char const* name;
        std::string input;
        std::string expected;
        bool valid;
    } const cases[] = {
        {"ascii", "plain", "plain", true},
        {"two-byte", "\xC3\xA4", "\xC3\xA4", true},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz", false},
        {"latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD", false},
        {"truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD", false},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         false},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    // The overlong, surrogate and out-of-range inputs expect one replacement for each byte, while
    // the truncated three-byte input gets only one for both bytes. So the expected counts depend
    // on how far each sequence stays valid before it breaks.
    for (auto const& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.input), c.expected) << c.name;
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    }
}

TEST(Utf8, DecodeGivesTheCharacterAndItsLength)
{
    struct Case {
        char const* name;
        std::string text;
        size_t offset;
        char32_t code;
        size_t length;
    } const cases[] = {
        {"ascii", "A", 0, U'A', 1},
        {"NUL", std::string(1, '\0'), 0, 0, 1},
        {"two-byte", "\xC3\xA4", 0, 0xE4, 2},
        {"three-byte", "\xE2\x82\xAC", 0, 0x20AC, 3},
        {"four-byte", "\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"after an ascii letter", "a\xC3\xA4", 1, 0xE4, 2},
        {"lone continuation", "\x80", 0, 0xFFFD, 1},
        {"inside a sequence", "\xC3\xA4", 1, 0xFFFD, 1},
        {"overlong two-byte", "\xC0\xAF", 0, 0xFFFD, 1},
        {"overlong three-byte", "\xE0\x80\xAF", 0, 0xFFFD, 1},
        {"surrogate", "\xED\xA0\x80", 0, 0xFFFD, 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0xFFFD, 1},
        {"truncated at the end", "\xE2\x82", 0, 0xFFFD, 1},
        {"truncated by ascii", "\xE2\x82z", 0, 0xFFFD, 1},
        {"invalid lead byte", "\xFF", 0, 0xFFFD, 1},
    };
    for (auto const& c : cases) {
        char32_t code = 0;
        // Every invalid case expects 0xFFFD with length 1, even a truncated start, so a caller
        // always resumes at the very next byte.
        EXPECT_EQ(decode_utf8(c.text, c.offset, code), c.length) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(Utf8, DecodedLengthsSliceTheTextBackTogether)
{
    std::string const text = "a\xC3\xA4\x80\xE2\x82\xF0\x9F\x98\x80z\xED\xA0\x80";
    std::string joined;
    for (size_t at = 0; at < text.size();) {
        char32_t code;
        size_t length = decode_utf8(text, at, code);
        // A length of 0 would make the loop spin on the same offset forever, which is why this
        // assert comes before the advance.
        ASSERT_GE(length, 1u);
        joined.append(text, at, length);
        at += length;
    }
    EXPECT_EQ(joined, text);
}

} // namespace
} // namespace git_client
