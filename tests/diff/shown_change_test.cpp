#include "diff/shown_change.h"

#include "diff/file_diff.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

TEST(ShownChangeTest, TextFormsReadBackAndBadOnesAreRefused)
{
    ShownHunk const hunk{12, 7, 12, 8, 0x0123456789abcdefULL};
    EXPECT_EQ(format_shown_hunk(hunk), "-12,7 +12,8 #0123456789abcdef");
    struct Case {
        char const* text;
        bool ok;
    };
    Case const cases[] = {
        {"-12,7 +12,8 #0123456789abcdef", true},
        {"@@ -12,7 +12,8 @@ #0123456789abcdef", true},
        {"  -12,7   +12,8  #0123456789ABCDEF ", true},
        {"-12,7 +12,8", false},                   // no digest
        {"-12,7 +12,8 #0123", false},             // short digest
        {"-12,7 +12,8 #0123456789abcdeg", false}, // not hexadecimal
        {"+12,8 -12,7 #0123456789abcdef", false}, // ranges swapped
        {"-12,7 +12,8 x #0123456789abcdef", false},
        {"-a,7 +12,8 #0123456789abcdef", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shown_hunk(c.text);
        ASSERT_EQ(parsed.is_ok(), c.ok) << (parsed.is_error() ? parsed.error().message() : "");
        if (c.ok)
            EXPECT_EQ(parsed.value(), hunk);
        else
            EXPECT_TRUE(parsed.error().has_own(ShownChangeError::Malformed));
    }
    // A count left out is 1, as in git's headers.
    auto single = parse_shown_hunk("-3 +3 #0000000000000001");
    ASSERT_TRUE(single.is_ok());
    EXPECT_EQ(single.value(), (ShownHunk{3, 1, 3, 1, 1}));

    auto lines = parse_shown_lines("-7,+12-13 #00000000000000ff");
    ASSERT_TRUE(lines.is_ok());
    EXPECT_EQ(lines.value().digest, 0xffu);
    EXPECT_EQ(lines.value().lines.size(), 3u);
    EXPECT_EQ(format_shown_lines(lines.value().lines, 0xff), "-7,+12-13 #00000000000000ff");
    auto bare = parse_shown_lines("-7");
    ASSERT_TRUE(bare.is_ok());
    EXPECT_FALSE(bare.value().digest.has_value());
}

// The window's parsed diff and libgit2's patch lines (which keep their line ends, "\r\n"
// included) give the same hunk; a reversed hunk with its markers swapped gives it too.
TEST(ShownChangeTest, TheParsedDiffAndThePatchLinesAgree)
{
    FileDiff const diff = parse_file_diff("f.txt", "",
                                          "@@ -1,3 +1,3 @@\r\n a\r\n-b\r\n-c\r\n+B\r\n+C\r\n"
                                          "\\ No newline at end of file\n");
    auto shown = shown_hunk(diff, 0);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ((ShownHunk{1, 3, 1, 3, shown->digest}), *shown);

    ShownHunkBuilder forward(1, 1);
    for (auto [origin, text] :
         {std::pair{' ', "a\r\n"}, {'-', "b\r\n"}, {'-', "c\r\n"}, {'+', "B\r\n"}, {'+', "C\r\n"}})
        forward.add_line(origin, text);
    EXPECT_EQ(forward.finish(), *shown);

    // The reversed diff lists the run as "-B -C +b +c"; swapped back it is the same hunk.
    ShownHunkBuilder reversed(1, 1);
    for (auto [origin, text] :
         {std::pair{' ', "a\n"}, {'+', "B\n"}, {'+', "C\n"}, {'-', "b\n"}, {'-', "c\n"}})
        reversed.add_line(origin, text);
    EXPECT_EQ(reversed.finish(), *shown);

    // Another text, or the same text at another place, is another hunk.
    ShownHunkBuilder other(1, 1);
    for (auto [origin, text] :
         {std::pair{' ', "a"}, {'-', "b"}, {'-', "c"}, {'+', "B"}, {'+', "D"}})
        other.add_line(origin, text);
    EXPECT_NE(other.finish(), *shown);
    EXPECT_NE(shown_hunk(parse_file_diff("f.txt", "", "@@ -2,3 +2,3 @@\n a\n-b\n-c\n+B\n+C\n"), 0),
              shown);
}

} // namespace
} // namespace git_client
