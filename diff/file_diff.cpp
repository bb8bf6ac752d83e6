/*
 * Parses the unified-diff text of one file into a FileDiff: a flat list of lines, each with a
 * kind, optional old and new line numbers and the index of its hunk, plus one record per hunk and
 * flags for new, deleted and binary files. parse_file_diff reads the text line by line. Each "@@"
 * header restarts the numbering from its "-a,b +c,d" ranges and marks where the next hunk begins,
 * and file header lines are kept wherever they appear. split_rows then pairs that list into rows
 * for the side-by-side layout, while additions and deletions count over it.
 */
#include "diff/file_diff.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace git_client {

namespace {

// The decimal number before the first ',' of `piece`; 0 when it does not read as an
// unsigned 32-bit number.
uint32_t read_start(std::string_view piece)
{
    // Only the part before the first ',' is read. For example, "12,5" gives 12, while "", "4x" and
    // "4294967296" each give 0.
    piece = piece.substr(0, piece.find(','));
    if (piece.empty())
        return 0;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // The check runs after each digit, so the 64-bit value cannot overflow before it is
        // rejected.
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

struct HunkRanges {
    uint32_t old_start = 0;
    uint32_t new_start = 0;
    uint32_t old_count = 0;
    uint32_t new_count = 0;
};

// The line count after the ',' of `piece`; 1 when there is no ',' (as unified diffs write it).
uint32_t read_count(std::string_view piece)
{
    // "12" gives 1, "12,5" gives 5, and "12," gives 0 because read_start sees an empty piece.
    size_t comma = piece.find(',');
    if (comma == std::string_view::npos)
        return 1;
    return read_start(piece.substr(comma + 1));
}

// Reads "-a,b" and "+c,d" from the pieces of a "@@ " header before its closing "@@".
HunkRanges read_ranges(std::string_view line)
{
    // A line without "@@ " gets starts of 1 and counts of 0.
    if (!line.starts_with("@@ "))
        return {1, 1};
    HunkRanges ranges;
    std::string_view rest = line.substr(3);
    // The rest of the line is split at ASCII spaces until a lone "@@" or the end of the line.
    // Pieces starting with neither '-' nor '+' are skipped, and a later range replaces an earlier
    // one. For example, "@@ -3,4 +5 @@ int f()" gives old 3 with count 4 and new 5 with count 1.
    while (true) {
        size_t begin = 0;
        while (begin < rest.size() && is_ascii_space(rest[begin]))
            ++begin;
        if (begin == rest.size())
            break;
        size_t end = begin;
        while (end < rest.size() && !is_ascii_space(rest[end]))
            ++end;
        std::string_view piece = rest.substr(begin, end - begin);
        rest = rest.substr(end);
        if (piece == "@@")
            break;
        if (piece.front() == '-') {
            ranges.old_start = read_start(piece.substr(1));
            ranges.old_count = read_count(piece.substr(1));
        } else if (piece.front() == '+') {
            ranges.new_start = read_start(piece.substr(1));
            ranges.new_count = read_count(piece.substr(1));
        }
    }
    return ranges;
}

// The trimmed text after the second "@@" of the header; empty when there is none.
std::string_view read_section(std::string_view line)
{
    // For example, "@@ -1 +1 @@ int f()" gives "int f()".
    size_t first = line.find("@@");
    if (first == std::string_view::npos)
        return {};
    size_t second = line.find("@@", first + 2);
    if (second == std::string_view::npos)
        return {};
    return trim_ascii_space(line.substr(second + 2));
}

constexpr std::array<std::string_view, 9> file_header_prefixes = {
    "diff ",        "index ",  "--- ",        "+++ ",    "new file",
    "deleted file", "rename ", "similarity ", "Binary ",
};

// Also true for "--- " and "+++ " lines, which parse_file_diff must tell apart from removed or
// added lines.
bool is_file_header(std::string_view line)
{
    // Most lines start with a marker that no header starts with; skip the comparisons then.
    if (line.empty() || line.front() == ' ')
        return false;
    char const first = line.front();
    return std::any_of(file_header_prefixes.begin(), file_header_prefixes.end(),
                       [&](std::string_view prefix) {
                           return prefix.front() == first && line.starts_with(prefix);
                       });
}

} // namespace

uint32_t FileDiff::additions() const
{
    // Counts over every line on each call, so the cost grows with the diff's length.
    return static_cast<uint32_t>(std::count_if(lines.begin(), lines.end(), [](DiffLine const& l) {
        return l.kind == DiffLineKind::Added;
    }));
}

uint32_t FileDiff::deletions() const
{
    return static_cast<uint32_t>(std::count_if(lines.begin(), lines.end(), [](DiffLine const& l) {
        return l.kind == DiffLineKind::Removed;
    }));
}

FileDiff parse_file_diff(std::string_view path, std::string_view language, std::string_view text)
{
    FileDiff diff;
    diff.path = std::string(path);
    diff.language = std::string(language);
    // One slot per newline plus one, which covers a last line with no newline.
    diff.lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

    uint32_t old_no = 1;
    uint32_t new_no = 1;
    size_t current_hunk = 0;
    bool inside = false;
    // Old and new lines the current hunk's header still announces. A line "--- x" or
    // "+++ x" while lines are still due is a removed "-- x" or an added "++ x", not a header.
    uint32_t old_due = 0;
    uint32_t new_due = 0;

    // Context lines take both numbers, removed lines only an old one and added lines only a new
    // one. The due counts go down by one but stop at zero.
    auto numbered = [&](std::string_view line_text, DiffLineKind kind) {
        DiffLine line{std::string(line_text), std::nullopt, std::nullopt, current_hunk, kind};
        if (kind != DiffLineKind::Added) {
            line.old_line = old_no++;
            old_due -= old_due > 0;
        }
        if (kind != DiffLineKind::Removed) {
            line.new_line = new_no++;
            new_due -= new_due > 0;
        }
        diff.lines.push_back(std::move(line));
    };

    size_t position = 0;
    while (position < text.size()) {
        size_t newline = text.find('\n', position);
        size_t end = newline == std::string_view::npos ? text.size() : newline;
        std::string_view line = text.substr(position, end - position);
        position = newline == std::string_view::npos ? text.size() : newline + 1;
        // A '\r' is stripped only from lines ended by '\n'; a last line with no newline keeps it.
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (line.starts_with("@@")) {
            // A new header closes the previous hunk at the current end of the list.
            if (inside && !diff.hunks.empty())
                diff.hunks.back().end_line = diff.lines.size();
            HunkRanges ranges = read_ranges(line);
            // A start of 0 or one that cannot be read numbers from 1. For example, "-0,0" on a new
            // file gives old_no 1.
            old_no = std::max<uint32_t>(ranges.old_start, 1);
            new_no = std::max<uint32_t>(ranges.new_start, 1);
            old_due = ranges.old_count;
            new_due = ranges.new_count;
            // The new hunk begins and ends at its header's index; end_line moves forward when the
            // next header or the end of the text arrives.
            diff.hunks.push_back(DiffHunk{std::string(read_section(line)), diff.lines.size(),
                                          diff.lines.size(), old_no, new_no});
            current_hunk = diff.hunks.size() - 1;
            diff.lines.push_back(DiffLine{std::string(line), std::nullopt, std::nullopt,
                                          current_hunk, DiffLineKind::HunkHeader});
            inside = true;
            continue;
        }

        // For example, after "@@ -1,2 +1,2 @@" with old lines still due, "--- x" is read as the
        // removed line "-- x".
        bool const due_line = inside && ((old_due > 0 && line.starts_with("--- ")) ||
                                         (new_due > 0 && line.starts_with("+++ ")));
        // Header lines are kept even inside a hunk and take the current hunk index, which is 0
        // before any hunk.
        if (!due_line && is_file_header(line)) {
            if (line.starts_with("new file"))
                diff.is_new = true;
            else if (line.starts_with("deleted file"))
                diff.is_deleted = true;
            else if (line.starts_with("Binary "))
                diff.is_binary = true;
            diff.lines.push_back(DiffLine{std::string(line), std::nullopt, std::nullopt,
                                          current_hunk, DiffLineKind::FileHeader});
            continue;
        }

        // Any other line before the first hunk header is dropped.
        if (!inside)
            continue;

        if (line.empty()) {
            numbered({}, DiffLineKind::Context);
            continue;
        }
        switch (line.front()) {
        case '-':
            numbered(line.substr(1), DiffLineKind::Removed);
            break;
        case '+':
            numbered(line.substr(1), DiffLineKind::Added);
            break;
        case ' ':
            numbered(line.substr(1), DiffLineKind::Context);
            break;
        case '\\':
            // "\ No newline at end of file" belongs to the line before it and takes no number.
            diff.lines.push_back(DiffLine{std::string(line), std::nullopt, std::nullopt,
                                          current_hunk, DiffLineKind::Context});
            break;
        // A line with any other first character counts as context and keeps its whole text.
        default:
            numbered(line, DiffLineKind::Context);
            break;
        }
    }

    // The last hunk ends where the list ends.
    if (inside && !diff.hunks.empty())
        diff.hunks.back().end_line = diff.lines.size();
    return diff;
}

// Each row holds an index into the lines for each side, or none, and each row consumes at least
// one line, so the reserve is never exceeded.
std::vector<SplitRow> split_rows(FileDiff const& file_diff)
{
    auto const& lines = file_diff.lines;
    std::vector<SplitRow> rows;
    rows.reserve(lines.size());
    size_t i = 0;
    while (i < lines.size()) {
        DiffLineKind kind = lines[i].kind;
        // An added line with no removed run before it fills only the right side.
        if (kind == DiffLineKind::Added) {
            rows.push_back({std::nullopt, i});
            ++i;
            continue;
        }
        // Context, header and "\" lines appear on both sides at the same index.
        if (kind != DiffLineKind::Removed) {
            rows.push_back({i, i});
            ++i;
            continue;
        }
        // A run of removed lines is paired, in order, with the run of added lines that follows it.
        // For example, three removed and one added give rows (i, j), (i+1, none) and (i+2, none).
        size_t j = i;
        while (j < lines.size() && lines[j].kind == DiffLineKind::Removed)
            ++j;
        size_t k = j;
        while (k < lines.size() && lines[k].kind == DiffLineKind::Added)
            ++k;
        size_t removed = j - i;
        size_t added = k - j;
        for (size_t m = 0; m < std::max(removed, added); ++m) {
            SplitRow row;
            if (m < removed)
                row.left = i + m;
            if (m < added)
                row.right = j + m;
            rows.push_back(row);
        }
        i = k;
    }
    return rows;
}

} // namespace git_client
