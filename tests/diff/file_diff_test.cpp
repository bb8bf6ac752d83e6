/*
 * Tests parse_file_diff, which turns the unified diff text of one file into a FileDiff. Each line
 * gets a kind, its text with the line break removed and, for hunk content, with the leading marker
 * removed, old and new line numbers, and the index of its hunk. The FileDiff also holds the hunks
 * and the new, deleted and binary flags. expect_lines compares whole line lists field by field.
 * expect_hunk_invariant checks how the hunks tile the lines. Further tests cover split_rows, which
 * pairs lines for a side-by-side view, and the additions and deletions counts.
 */
#include "diff/file_diff.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace git_client {
namespace {

using K = DiffLineKind;
// Marks a line that has no number on that side, such as a header line or the new side of a removed
// line.
constexpr std::optional<uint32_t> none = std::nullopt;

// A line as the tests write it: kind, text, old number, new number, hunk.
struct ExpectedLine {
    K kind;
    std::string text;
    std::optional<uint32_t> old_line;
    std::optional<uint32_t> new_line;
    size_t hunk;
};

// The size check is an ASSERT so that a length mismatch returns before the loop indexes past the
// shorter list.
void expect_lines(FileDiff const& diff, std::vector<ExpectedLine> const& expected)
{
    ASSERT_EQ(diff.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        auto const& line = diff.lines[i];
        auto const& want = expected[i];
        EXPECT_EQ(line.kind, want.kind) << "line " << i;
        EXPECT_EQ(line.text, want.text) << "line " << i;
        EXPECT_EQ(line.old_line, want.old_line) << "line " << i;
        EXPECT_EQ(line.new_line, want.new_line) << "line " << i;
        EXPECT_EQ(line.hunk, want.hunk) << "line " << i;
    }
}

// Hunks must tile the lines after the first header without gaps, and each line must name
// the hunk whose range holds it.
void expect_hunk_invariant(FileDiff const& diff)
{
    // A diff without hunks, such as a binary one, has nothing to check.
    if (diff.hunks.empty())
        return;
    // The last hunk runs to the end of the lines, so any file headers after it belong to it as
    // well.
    EXPECT_EQ(diff.hunks.back().end_line, diff.lines.size());
    for (size_t h = 0; h < diff.hunks.size(); ++h) {
        auto const& hunk = diff.hunks[h];
        // Each hunk begins on its own header line.
        EXPECT_EQ(diff.lines[hunk.first_line].kind, K::HunkHeader);
        if (h + 1 < diff.hunks.size()) {
            EXPECT_EQ(hunk.end_line, diff.hunks[h + 1].first_line);
        }
        for (size_t i = hunk.first_line; i < hunk.end_line; ++i)
            EXPECT_EQ(diff.lines[i].hunk, h) << "line " << i;
    }
}

TEST(ParseFileDiff, EmptyTextGivesEmptyDiff)
{
    auto diff = parse_file_diff("a.rs", "rust", "");
    EXPECT_EQ(diff.path, "a.rs");
    EXPECT_EQ(diff.language, "rust");
    EXPECT_TRUE(diff.lines.empty());
    EXPECT_TRUE(diff.hunks.empty());
    EXPECT_FALSE(diff.is_new || diff.is_deleted || diff.is_binary);
    EXPECT_FALSE(diff.old_path.has_value());
}

TEST(ParseFileDiff, BinaryFileHasHeadersOnly)
{
    auto diff = parse_file_diff("img.png", "text",
                                "diff --git a/img.png b/img.png\nindex 1111111..2222222 100644\n"
                                "Binary files a/img.png and b/img.png differ\n");
    // These header lines have no hunk at all, yet their hunk field is still 0.
    expect_lines(diff,
                 {{K::FileHeader, "diff --git a/img.png b/img.png", none, none, 0},
                  {K::FileHeader, "index 1111111..2222222 100644", none, none, 0},
                  {K::FileHeader, "Binary files a/img.png and b/img.png differ", none, none, 0}});
    EXPECT_TRUE(diff.is_binary);
    EXPECT_TRUE(diff.hunks.empty());
}

TEST(ParseFileDiff, NewFileNumbersAddedLinesFromOne)
{
    std::string text = "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0000000..1234567\n"
                       "--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,20 @@\n";
    for (int i = 1; i <= 20; ++i)
        text += "+line " + std::to_string(i) + "\n";
    auto diff = parse_file_diff("n.txt", "text", text);
    EXPECT_TRUE(diff.is_new);
    ASSERT_EQ(diff.hunks.size(), 1u);
    // The header says -0,0, but old_start is 1: a start of 0 is turned into 1, as the -0,0 header
    // case also expects.
    EXPECT_EQ(diff.hunks[0].old_start, 1u);
    EXPECT_EQ(diff.hunks[0].new_start, 1u);
    EXPECT_EQ(diff.hunks[0].first_line, 5u);
    // Six header lines plus twenty added lines.
    ASSERT_EQ(diff.lines.size(), 26u);
    for (uint32_t i = 0; i < 20; ++i) {
        auto const& line = diff.lines[6 + i];
        EXPECT_EQ(line.kind, K::Added);
        EXPECT_EQ(line.new_line, i + 1);
        EXPECT_EQ(line.old_line, none);
        EXPECT_EQ(line.text, "line " + std::to_string(i + 1));
    }
    EXPECT_EQ(diff.additions(), 20u);
    EXPECT_EQ(diff.deletions(), 0u);
    expect_hunk_invariant(diff);
}

struct HeaderCase {
    char const* header;
    uint32_t old_start;
    uint32_t new_start;
    char const* section;
};

TEST(ParseFileDiff, HunkHeaderStartsAndSection)
{
    // Ranges after the closing at signs, as in the second case, do not change the starts. A second
    // old range replaces the first, so -9 wins. An unreadable or overflowing number and a missing
    // old range fall back to 1, and the section is trimmed of spaces. A three-at-sign header and
    // at signs squeezed against the ranges are not read as ranges: both starts stay 1 and only the
    // section is taken.
    HeaderCase const cases[] = {
        {"@@ -12,9 +12,11 @@ impl Scene {", 12, 12, "impl Scene {"},
        {"@@ -5,3 +5,4 @@ fn parse(x: u32) -> Result<-1, +2> {", 5, 5,
         "fn parse(x: u32) -> Result<-1, +2> {"},
        {"@@ -1 +1 @@", 1, 1, ""},
        {"@@ -0,0 +1 @@", 1, 1, ""},
        {"@@ -7,2 -9,2 +3 @@", 9, 3, ""},
        {"@@ -x,1 +99999999999,2 @@  tail  ", 1, 1, "tail"},
        {"@@ +4,2 @@", 1, 4, ""},
        {"@@@ -8 +8 @@@ three way", 1, 1, "@ three way"},
        {"@@-3 +3@@ squeezed", 1, 1, "squeezed"},
    };
    for (auto const& c : cases) {
        // Each header is followed by one context line, whose numbers must equal the starts.
        auto diff = parse_file_diff("f", "text", std::string(c.header) + "\n x\n");
        ASSERT_EQ(diff.hunks.size(), 1u) << c.header;
        EXPECT_EQ(diff.hunks[0].old_start, c.old_start) << c.header;
        EXPECT_EQ(diff.hunks[0].new_start, c.new_start) << c.header;
        EXPECT_EQ(diff.hunks[0].section, c.section) << c.header;
        EXPECT_EQ(diff.lines[1].old_line, c.old_start) << c.header;
        EXPECT_EQ(diff.lines[1].new_line, c.new_start) << c.header;
    }
}

TEST(ParseFileDiff, NoNewlineMarkersTakeNoNumbers)
{
    // A backslash line becomes Context with no numbers and does not advance either counter. So the
    // added line still gets new number 1, and the counts stay at one each.
    auto diff = parse_file_diff("f", "text",
                                "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n"
                                "\\ No newline at end of file\n");
    expect_lines(diff, {{K::HunkHeader, "@@ -1 +1 @@", none, none, 0},
                        {K::Removed, "old", 1, none, 0},
                        {K::Context, "\\ No newline at end of file", none, none, 0},
                        {K::Added, "new", none, 1, 0},
                        {K::Context, "\\ No newline at end of file", none, none, 0}});
    EXPECT_EQ(diff.additions(), 1u);
    EXPECT_EQ(diff.deletions(), 1u);
}

TEST(ParseFileDiff, CrlfLineEndsAreRemovedAndLastLineWithoutNewlineCounts)
{
    // The trailing CR is removed together with each LF, and the last line d, which has no break at
    // all, is still parsed.
    auto diff = parse_file_diff("f", "text", "@@ -1,3 +1,3 @@\r\n-a\r\n+b\r\n c\r\n d");
    expect_lines(diff, {{K::HunkHeader, "@@ -1,3 +1,3 @@", none, none, 0},
                        {K::Removed, "a", 1, none, 0},
                        {K::Added, "b", none, 1, 0},
                        {K::Context, "c", 2, 2, 0},
                        {K::Context, "d", 3, 3, 0}});
}

TEST(ParseFileDiff, MultipleHunksWithHeadersAndOddLines)
{
    auto diff = parse_file_diff("src/lib.rs", "rust",
                                "diff --git a/src/lib.rs b/src/lib.rs\n"
                                "old mode 100644\n"
                                "new mode 100755\n"
                                "index 1..2\n"
                                "--- a/src/lib.rs\n"
                                "+++ b/src/lib.rs\n"
                                "@@ -3,4 +3,4 @@ fn main() {\n"
                                " keep\n"
                                "-- sql comment\n"
                                "--- horizontal rule\n"
                                "+++ plus plus\n"
                                "\n"
                                "bare\n"
                                "@@ -20,2 +20,3 @@\n"
                                " twenty\n"
                                "+added\n"
                                " end\n");
    // The old mode and new mode lines of the input do not appear in the expected list, though new
    // file and deleted file lines are kept in other tests. Inside the hunk, only the first
    // character is the marker, so the --- and +++ lines are removed and added content. The empty
    // line and bare, which has no marker, are context, both numbers advance, and bare keeps its
    // whole text.
    expect_lines(diff, {{K::FileHeader, "diff --git a/src/lib.rs b/src/lib.rs", none, none, 0},
                        {K::FileHeader, "index 1..2", none, none, 0},
                        {K::FileHeader, "--- a/src/lib.rs", none, none, 0},
                        {K::FileHeader, "+++ b/src/lib.rs", none, none, 0},
                        {K::HunkHeader, "@@ -3,4 +3,4 @@ fn main() {", none, none, 0},
                        {K::Context, "keep", 3, 3, 0},
                        {K::Removed, "- sql comment", 4, none, 0},
                        {K::Removed, "-- horizontal rule", 5, none, 0},
                        {K::Added, "++ plus plus", none, 4, 0},
                        {K::Context, "", 6, 5, 0},
                        {K::Context, "bare", 7, 6, 0},
                        {K::HunkHeader, "@@ -20,2 +20,3 @@", none, none, 1},
                        {K::Context, "twenty", 20, 20, 1},
                        {K::Added, "added", none, 21, 1},
                        {K::Context, "end", 21, 22, 1}});
    ASSERT_EQ(diff.hunks.size(), 2u);
    EXPECT_EQ(diff.hunks[0].section, "fn main() {");
    EXPECT_EQ(diff.hunks[0].first_line, 4u);
    EXPECT_EQ(diff.hunks[0].end_line, 11u);
    EXPECT_EQ(diff.hunks[1].first_line, 11u);
    // The ++ plus plus and added lines give 2 additions, and the two removed content lines give 2
    // deletions.
    EXPECT_EQ(diff.additions(), 2u);
    EXPECT_EQ(diff.deletions(), 2u);
    expect_hunk_invariant(diff);
}

TEST(ParseFileDiff, HeaderAfterAHunkEndsIsAHeaderLine)
{
    // A hand-written patch may carry a second file's headers after a complete hunk.
    auto diff = parse_file_diff(
        "a", "text",
        "@@ -1 +1 @@\n-x\n+y\ndiff --git a/b b/b\ndeleted file mode 100644\n--- a/b\n"
        "+++ /dev/null\n");
    // The hunk's one old line and one new line are complete before the diff --git line, and from
    // there on lines are read as file headers. So --- a/b is a FileHeader here, whereas inside an
    // unfinished hunk such a line is Removed.
    ASSERT_EQ(diff.lines.size(), 7u);
    EXPECT_EQ(diff.lines[3].kind, K::FileHeader);
    EXPECT_EQ(diff.lines[5].kind, K::FileHeader);
    EXPECT_EQ(diff.lines[5].text, "--- a/b");
    EXPECT_EQ(diff.lines[6].kind, K::FileHeader);
    EXPECT_EQ(diff.lines[6].hunk, 0u);
    // The trailing headers still set is_deleted, even though the path passed in is a.
    EXPECT_TRUE(diff.is_deleted);
    // Only -x counts; the --- a/b header is not a deletion.
    EXPECT_EQ(diff.deletions(), 1u);
    expect_hunk_invariant(diff);
}

// Builds a diff whose lines differ only in kind, so split_rows can be tested without parsing.
FileDiff diff_of_kinds(std::vector<K> const& kinds)
{
    FileDiff diff;
    for (K kind : kinds)
        diff.lines.push_back(DiffLine{"x", none, none, 0, kind});
    return diff;
}

struct SplitCase {
    char const* name;
    std::vector<K> kinds;
    std::vector<SplitRow> rows;
};

TEST(SplitRows, PairsRemovalsWithFollowingAdditions)
{
    constexpr std::optional<size_t> no = std::nullopt;
    // Each row holds the index of the line shown on the old side and on the new side. Removals
    // pair in order with the additions that follow them, as in the row 1, 3. A removal with no
    // partner has no new side, and an addition with nothing before it has no old side. Context and
    // header lines fill both sides with the same index.
    SplitCase const cases[] = {
        {"replace_block",
         {K::Context, K::Removed, K::Removed, K::Added, K::Context},
         {{0, 0}, {1, 3}, {2, no}, {4, 4}}},
        {"addition_then_removal", {K::Added, K::Removed}, {{no, 0}, {1, no}}},
        {"more_additions_than_removals",
         {K::HunkHeader, K::Removed, K::Added, K::Added, K::FileHeader},
         {{0, 0}, {1, 2}, {no, 3}, {4, 4}}},
        {"removals_at_end", {K::Removed, K::Removed}, {{0, no}, {1, no}}},
        {"empty", {}, {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(split_rows(diff_of_kinds(c.kinds)), c.rows) << c.name;
}

TEST(FileDiffCounts, HeaderLinesAreNotCounted)
{
    // The --- and +++ lines before the hunk are headers, so only the -a, +b and +c lines count.
    auto diff = parse_file_diff("f", "text", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n+b\n+c\n d\n");
    EXPECT_EQ(diff.additions(), 2u);
    EXPECT_EQ(diff.deletions(), 1u);
}

} // namespace
} // namespace git_client
