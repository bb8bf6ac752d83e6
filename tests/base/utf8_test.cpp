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
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.input), c.expected) << c.name;
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    }
}

} // namespace
} // namespace git_client
