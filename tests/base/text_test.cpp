/*
 * Tests the text helpers. is_blank must accept only valid UTF-8 made up entirely of white space
 * characters; an empty text counts as blank. trim_ascii_space strips only ASCII white space.
 * split_at splits at a character. take_line removes one line from the front of a view on each
 * call.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace git_client {
namespace {

TEST(Text, IsBlankKnowsUnicodeWhiteSpaceAndRefusesInvalidBytes)
{
    struct Case {
        char const* name;
        std::string text;
        bool blank;
    } const cases[] = {
        {"empty", "", true},
        {"ASCII white space", " \t\r\n\v\f", true},
        {"no-break space", "\xC2\xA0", true},
        {"next line", "\xC2\x85", true},
        {"ogham space mark", "\xE1\x9A\x80", true},
        {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8A", true},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", true},
        {"narrow no-break and ideographic space", " \xE2\x80\xAF\xE3\x80\x80 ", true},
        {"zero width space is not white space", "\xE2\x80\x8B", false},
        {"a letter among spaces", " \xC2\xA0x\xC2\xA0 ", false},
        {"NUL", std::string(1, '\0'), false},
        {"invalid byte", "\xFF", false},
        {"cut-off sequence", "\xE2\x80", false},
        {"overlong space", "\xC0\xA0", false},
        {"lone continuation byte after a space", " \xA0", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_blank(c.text), c.blank) << c.name;
}

TEST(Text, TrimSplitAndTakeLine)
{
    EXPECT_EQ(trim_ascii_space(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim_ascii_space("\xC2\xA0x"), "\xC2\xA0x") << "only ASCII white space is trimmed";
    EXPECT_EQ(trim_ascii_space("   "), "");

    // Every separator yields a field. Two dots in a row give an empty middle field and a trailing
    // dot gives an empty last field. Empty input gives one empty field, never none.
    EXPECT_EQ(split_at("a..b", '.'), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(split_at("", '.'), (std::vector<std::string_view>{""}));
    EXPECT_EQ(split_at("a.", '.'), (std::vector<std::string_view>{"a", ""}));

    // take_line drops a CRLF or LF break and moves text past it. The empty line between two breaks
    // is kept as an empty entry.
    std::string_view text = "one\r\ntwo\n\nlast";
    std::vector<std::string_view> lines;
    while (!text.empty())
        lines.push_back(take_line(text));
    EXPECT_EQ(lines, (std::vector<std::string_view>{"one", "two", "", "last"}));
    text = "only\n";
    EXPECT_EQ(take_line(text), "only");
    EXPECT_TRUE(text.empty()) << "a final line break leaves no empty line behind";
}

} // namespace
} // namespace git_client
