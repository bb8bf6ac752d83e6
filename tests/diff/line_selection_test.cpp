/*
 * Checks the text form of a line selection in both directions. parse_line_selection turns entries
 * such as "-7" or "+12-15" into a sorted list of removed and added lines, and
 * format_line_selection writes that list back with consecutive numbers merged into ranges. A
 * second table feeds malformed text and checks two things: the message, which quotes the offending
 * entry, and the error kind.
 */
#include "diff/line_selection.h"

#include "tests/support/test_support.h"

namespace git_client {
namespace {

// Shorthands that build the expected SelectedLine values, keeping the case tables compact.
constexpr SelectedLine removed(uint32_t n)
{
    return {LineSide::Removed, n};
}
constexpr SelectedLine added(uint32_t n)
{
    return {LineSide::Added, n};
}

TEST(LineSelection, ReadsSignedNumbersAndRangesSortedWithoutRepeats)
{
    struct Case {
        char const* text;
        std::vector<SelectedLine> lines;
        char const* formatted;
    };
    // "+2,-2,+1" parses to removed 2, added 1, added 2. So removed lines sort before added ones,
    // each side is sorted by number, and the added run 1 to 2 formats back as "+1-2". " +3 , -1
    // ,+3" shows that spaces around entries are dropped and that the repeated +3 appears once.
    Case const cases[] = {
        {"-7,+12,+13", {removed(7), added(12), added(13)}, "-7,+12-13"},
        {"+12-15", {added(12), added(13), added(14), added(15)}, "+12-15"},
        {" +3 , -1 ,+3", {removed(1), added(3)}, "-1,+3"},
        {"-5-5", {removed(5)}, "-5"},
        {"+2,-2,+1", {removed(2), added(1), added(2)}, "-2,+1-2"},
        {"+4294967295", {added(4294967295u)}, "+4294967295"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_line_selection(c.text);
        ASSERT_OK(parsed);
        EXPECT_EQ(parsed.value(), c.lines);
        EXPECT_EQ(format_line_selection(parsed.value()), c.formatted);
    }
}

TEST(LineSelection, RefusesMalformedTextNamingTheEntry)
{
    struct Case {
        char const* text;
        LineSelectionError kind;
        char const* message;
    };
    // Spaces inside an entry are not trimmed, so "+ 1" fails on the digit rule. "+4294967295" is
    // accepted above and one more overflows. "+1-4000000000" is well formed but spans more lines
    // than the cap, so it is TooLarge rather than Malformed.
    Case const cases[] = {
        {"", LineSelectionError::Empty, "no lines selected"},
        {"  ", LineSelectionError::Empty, "no lines selected"},
        {"7", LineSelectionError::Malformed,
         "bad line \"7\": a line begins with '-' (removed) or '+' (added)"},
        {"-7,,+8", LineSelectionError::Malformed, "bad line \"\": an entry is empty"},
        {"-7,", LineSelectionError::Malformed, "bad line \"\": an entry is empty"},
        {"+", LineSelectionError::Malformed, "bad line \"+\": a line number is missing"},
        {"+0", LineSelectionError::Malformed, "bad line \"+0\": lines are numbered from 1"},
        {"+1x", LineSelectionError::Malformed,
         "bad line \"+1x\": a line number has only the digits 0 to 9"},
        {"+ 1", LineSelectionError::Malformed,
         "bad line \"+ 1\": a line number has only the digits 0 to 9"},
        {"++1", LineSelectionError::Malformed,
         "bad line \"++1\": a line number has only the digits 0 to 9"},
        {"+4294967296", LineSelectionError::Malformed,
         "bad line \"+4294967296\": the line number is too large"},
        {"+15-12", LineSelectionError::Malformed,
         "bad line \"+15-12\": a range runs from the lower number to the higher"},
        {"+12-", LineSelectionError::Malformed, "bad line \"+12-\": a line number is missing"},
        {"+1-2-3", LineSelectionError::Malformed,
         "bad line \"+1-2-3\": a line number has only the digits 0 to 9"},
        {"-1-", LineSelectionError::Malformed, "bad line \"-1-\": a line number is missing"},
        {"+1-4000000000", LineSelectionError::TooLarge,
         "too many lines selected (at most 1000000)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_line_selection(c.text);
        // ASSERT rather than EXPECT, so error() is never read from a successful result.
        ASSERT_TRUE(parsed.is_error());
        EXPECT_EQ(parsed.error().message(), c.message);
        EXPECT_TRUE(parsed.error().has_own(c.kind));
    }
}

} // namespace
} // namespace git_client
