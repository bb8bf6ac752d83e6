/*
 * Reads and writes the comma-separated text form of a set of chosen diff lines.
 * parse_line_selection reads each trimmed entry through read_entry and read_number, expands ranges
 * into single SelectedLine values under the max_selected_lines bound, then normalizes them.
 * format_line_selection normalizes its input and folds consecutive numbers of one side back into
 * ranges.
 */
#include "diff/line_selection.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace git_client {

namespace {

char sign_of(LineSide side)
{
    switch (side) {
    case LineSide::Removed:
        return '-';
    case LineSide::Added:
        return '+';
    }
    return '+';
}

Error malformed(std::string_view entry, std::string_view why)
{
    return Error::own("bad line \"" + std::string(entry) + "\": " + std::string(why),
                      LineSelectionError::Malformed);
}

// A 1-based line number: decimal digits only, no sign, at most 32 bits, never 0.
Result<uint32_t> read_number(std::string_view digits, std::string_view entry)
{
    if (digits.empty())
        return malformed(entry, "a line number is missing");
    uint32_t number = 0;
    // from_chars takes no sign for an unsigned type, and the end test refuses trailing bytes, so
    // "12a" and "1.5" fail; "4294967296" is out of range.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc::result_out_of_range)
        return malformed(entry, "the line number is too large");
    if (ec != std::errc() || end != digits.data() + digits.size())
        return malformed(entry, "a line number has only the digits 0 to 9");
    if (number == 0)
        return malformed(entry, "lines are numbered from 1");
    return number;
}

struct Entry {
    LineSide side;
    uint32_t first;
    uint32_t last;
};

// The range dash is the first '-' after the sign. "+12-15" reads 12 to 15 and "-7" reads 7 to 7,
// while "+12-" or "+-3" leave one number empty and fail as missing.
Result<Entry> read_entry(std::string_view entry)
{
    if (entry.empty())
        return malformed(entry, "an entry is empty");
    LineSide side;
    if (entry.front() == '-')
        side = LineSide::Removed;
    else if (entry.front() == '+')
        side = LineSide::Added;
    else
        return malformed(entry, "a line begins with '-' (removed) or '+' (added)");
    std::string_view rest = entry.substr(1);
    size_t dash = rest.find('-');
    uint32_t first = TRY(read_number(rest.substr(0, dash), entry));
    if (dash == std::string_view::npos)
        return Entry{side, first, first};
    uint32_t last = TRY(read_number(rest.substr(dash + 1), entry));
    if (last < first)
        return malformed(entry, "a range runs from the lower number to the higher");
    return Entry{side, first, last};
}

} // namespace

Result<std::vector<SelectedLine>> parse_line_selection(std::string_view text)
{
    if (trim_ascii_space(text).empty())
        return Error::own("no lines selected", LineSelectionError::Empty);
    std::vector<SelectedLine> lines;
    for (std::string_view piece : split_at(text, ',')) {
        Entry entry = TRY(read_entry(trim_ascii_space(piece)));
        // Checked before expanding, so no large range allocates. With n lines kept, a range of
        // last-first+1 lines is refused when n plus that count would exceed the bound:
        // "+1-1000000" alone passes, "+1-1000001" fails. Repeats still count here, before
        // normalizing.
        if (size_t(entry.last - entry.first) >= max_selected_lines - lines.size())
            return Error::own("too many lines selected (at most " +
                                  std::to_string(max_selected_lines) + ")",
                              LineSelectionError::TooLarge);
        // A 64-bit counter, so that a range ending at 4294967295 ends instead of wrapping to 0.
        for (uint64_t n = entry.first; n <= entry.last; ++n)
            lines.push_back({entry.side, uint32_t(n)});
    }
    return normalized_selection(lines);
}

std::vector<SelectedLine> normalized_selection(std::span<SelectedLine const> lines)
{
    std::vector<SelectedLine> sorted(lines.begin(), lines.end());
    // The defaulted ordering compares side first, then number. Removed is 0, so removed lines sort
    // first, and unique drops the now-adjacent repeats.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

std::string format_line_selection(std::span<SelectedLine const> lines)
{
    std::vector<SelectedLine> sorted = normalized_selection(lines);
    std::string out;
    for (size_t i = 0; i < sorted.size();) {
        // j runs to the end of a stretch of one side with consecutive numbers; {+13, -7, +12, +12}
        // yields "-7,+12-13".
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1].side == sorted[i].side &&
               sorted[j + 1].number == sorted[j].number + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += sign_of(sorted[i].side);
        out += std::to_string(sorted[i].number);
        if (j > i)
            out += '-' + std::to_string(sorted[j].number);
        i = j + 1;
    }
    return out;
}

} // namespace git_client
