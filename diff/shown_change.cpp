/*
 * Builds and reads fingerprints of diff content: a hunk's header numbers with a digest of its
 * lines, or a list of chosen lines with a digest of their texts. ShownHunkBuilder and
 * ShownLinesDigest each gather lines into one string, every line written as a tag, a number, a
 * length and its text, and pass that string to siphash13. shown_hunk and shown_lines_digest
 * compute them from a FileDiff. The format and parse functions write and read the forms "-12,7
 * +12,8 #" and "-7,+12-13 #", each followed by 16 hexadecimal digits.
 */
#include "diff/shown_change.h"

#include "base/siphash.h"
#include "base/utf8.h"
#include "diff/file_diff.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace git_client {

namespace {

// A line without the line end the diff text or the patch gave it.
std::string_view without_line_end(std::string_view text)
{
    // Takes off one '\n' and, only after it, one '\r'. So "a\r\n" and "a\n" give "a", while a lone
    // trailing '\r' stays.
    if (!text.ends_with('\n'))
        return text;
    text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}

// Appends one line unambiguously: its length first, so no text can pass for two lines. The
// window shows a line's invalid UTF-8 replaced, so the digest takes the line in that form.
void append_line(std::string& out, char tag, uint32_t number, std::string_view text)
{
    std::string lossy;
    if (!is_valid_utf8(text)) {
        lossy = to_utf8_lossy(text);
        text = lossy;
    }
    out += tag;
    out += std::to_string(number);
    out += ':';
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

std::string hex16(uint64_t value)
{
    // Fixed width, lowercase, most significant digit first: 0x1f gives "000000000000001f", the
    // form take_digest reads back.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[size_t(i)] = digits[value & 0xf];
    return out;
}

Error malformed(std::string message)
{
    return Error::own(std::move(message), ShownChangeError::Malformed);
}

// Moves text past the digits read, and fails when no digit starts the text or the value passes 32
// bits. Unlike the selection reader, it accepts 0 and leaves what follows for the caller.
bool read_number(std::string_view& text, uint32_t& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data())
        return false;
    text.remove_prefix(size_t(end - text.data()));
    return true;
}

// One range of a hunk header after its sign: "12,7" or "12" (a count of 1).
bool read_range(std::string_view& text, char sign, uint32_t& start, uint32_t& count)
{
    // With sign '-', "-12,7 +12,8" sets start 12 and count 7 and leaves " +12,8"; "-5" sets count
    // 1.
    if (!text.starts_with(sign))
        return false;
    text.remove_prefix(1);
    if (!read_number(text, start))
        return false;
    count = 1;
    if (text.starts_with(',')) {
        text.remove_prefix(1);
        return read_number(text, count);
    }
    return true;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "#" and 16 hexadecimal digits at the end of `text`, taken off it.
Result<std::optional<uint64_t>> take_digest(std::string_view& text)
{
    // The last '#' marks the digest. No '#' is no error but an empty result, which each caller
    // treats its own way. from_chars in base 16 takes either letter case but no "0x".
    size_t hash = text.rfind('#');
    if (hash == std::string_view::npos)
        return std::optional<uint64_t>();
    std::string_view digits = text.substr(hash + 1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.size() != 16 || ec != std::errc() || end != digits.data() + digits.size())
        return malformed("the digest after '#' must be 16 hexadecimal digits");
    text = trim_blanks(text.substr(0, hash));
    return std::optional<uint64_t>(value);
}

} // namespace

ShownHunkBuilder::ShownHunkBuilder(uint32_t old_start, uint32_t new_start)
{
    m_hunk.old_start = old_start;
    m_hunk.new_start = new_start;
}

void ShownHunkBuilder::add_line(char origin, std::string_view text)
{
    // A '-' line counts only on the old side, a '+' line only on the new side, and anything else
    // on both.
    if (origin != '-')
        ++m_hunk.new_count;
    if (origin != '+')
        ++m_hunk.old_count;
    // Changes are held back until the next other line or finish, then written removals first. So
    // the digest of a run does not depend on how its '-' and '+' lines interleave. Every line is
    // numbered 0; positions enter only through the header numbers.
    if (origin == '-') {
        append_line(m_removed, origin, 0, without_line_end(text));
        return;
    }
    if (origin == '+') {
        append_line(m_added, origin, 0, without_line_end(text));
        return;
    }
    end_run();
    append_line(m_lines, origin, 0, without_line_end(text));
}

void ShownHunkBuilder::end_run()
{
    m_lines += m_removed;
    m_lines += m_added;
    m_removed.clear();
    m_added.clear();
}

ShownHunk ShownHunkBuilder::finish()
{
    end_run();
    ShownHunk hunk = m_hunk;
    hunk.digest = siphash13(m_lines);
    return hunk;
}

std::optional<ShownHunk> shown_hunk(FileDiff const& diff, size_t hunk)
{
    if (hunk >= diff.hunks.size())
        return std::nullopt;
    DiffHunk const& shown = diff.hunks[hunk];
    if (shown.first_line >= diff.lines.size() || shown.end_line > diff.lines.size())
        return std::nullopt;
    // The header's own numbers: the parsed hunk clamps a start of 0 (an empty side) to 1.
    std::string_view header = diff.lines[shown.first_line].text;
    // Drops the "@@". Whatever follows the new range, such as " @@" and the section text, is
    // ignored.
    header.remove_prefix(std::min<size_t>(header.size(), 2));
    header = trim_blanks(header);
    uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    if (!read_range(header, '-', old_start, old_count))
        return std::nullopt;
    header = trim_blanks(header);
    if (!read_range(header, '+', new_start, new_count))
        return std::nullopt;

    ShownHunkBuilder builder(old_start, new_start);
    for (size_t i = shown.first_line + 1; i < shown.end_line; ++i) {
        DiffLine const& line = diff.lines[i];
        switch (line.kind) {
        case DiffLineKind::Added:
            builder.add_line('+', line.text);
            break;
        case DiffLineKind::Removed:
            builder.add_line('-', line.text);
            break;
        case DiffLineKind::Context:
            // "\ No newline at end of file" carries no number and is no line of the file.
            if (line.old_line || line.new_line)
                builder.add_line(' ', line.text);
            break;
        case DiffLineKind::HunkHeader:
        case DiffLineKind::FileHeader:
            break;
        }
    }
    ShownHunk result = builder.finish();
    // Counts come from the header, as libgit2 reports them for the recomputed hunk.
    if (result.old_count != old_count || result.new_count != new_count)
        return std::nullopt;
    return result;
}

std::string format_shown_hunk(ShownHunk const& hunk)
{
    // Counts are always written, a count of 1 as ",1"; parse_shown_hunk reads that and the short
    // form alike.
    return "-" + std::to_string(hunk.old_start) + "," + std::to_string(hunk.old_count) + " +" +
           std::to_string(hunk.new_start) + "," + std::to_string(hunk.new_count) + " #" +
           hex16(hunk.digest);
}

Result<ShownHunk> parse_shown_hunk(std::string_view text)
{
    text = trim_blanks(text);
    auto digest = TRY(take_digest(text));
    if (!digest)
        return malformed("a hunk needs its digest: \"-12,7 +12,8 #0123456789abcdef\"");
    // Accepts the bare form or one wrapped like a header line, "@@ -12,7 +12,8 @@" followed by the
    // digest. The digest is taken off the end first, and any text left after the new range is
    // refused.
    if (text.starts_with("@@"))
        text = trim_blanks(text.substr(2));
    if (text.ends_with("@@"))
        text = trim_blanks(text.substr(0, text.size() - 2));
    ShownHunk hunk;
    hunk.digest = *digest;
    if (!read_range(text, '-', hunk.old_start, hunk.old_count))
        return malformed("a hunk header starts with its old range, as in \"-12,7\"");
    text = trim_blanks(text);
    if (!read_range(text, '+', hunk.new_start, hunk.new_count) || !text.empty())
        return malformed("a hunk header ends with its new range, as in \"+12,8\"");
    return hunk;
}

void ShownLinesDigest::add_line(SelectedLine line, std::string_view text)
{
    // Unlike hunk lines, these carry their real number, so the same text at another line number
    // gives another digest.
    append_line(m_lines, line.side == LineSide::Added ? '+' : '-', line.number,
                without_line_end(text));
}

uint64_t ShownLinesDigest::value() const
{
    return siphash13(m_lines);
}

std::optional<uint64_t> shown_lines_digest(FileDiff const& diff,
                                           std::span<SelectedLine const> lines)
{
    // The changed lines of each side by number; a diff's numbers rise on each side.
    std::vector<std::pair<uint32_t, std::string_view>> removed;
    std::vector<std::pair<uint32_t, std::string_view>> added;
    for (DiffLine const& line : diff.lines) {
        if (line.kind == DiffLineKind::Removed && line.old_line)
            removed.emplace_back(*line.old_line, line.text);
        else if (line.kind == DiffLineKind::Added && line.new_line)
            added.emplace_back(*line.new_line, line.text);
    }
    ShownLinesDigest digest;
    // Normalized first, so input order and repeats do not change the digest. A wanted number not
    // found among that side's changed lines makes the whole result empty.
    for (SelectedLine const& wanted : normalized_selection(lines)) {
        auto const& side = wanted.side == LineSide::Added ? added : removed;
        auto it = std::lower_bound(side.begin(), side.end(), wanted.number,
                                   [](auto const& entry, uint32_t n) { return entry.first < n; });
        if (it == side.end() || it->first != wanted.number)
            return std::nullopt;
        digest.add_line(wanted, it->second);
    }
    return digest.value();
}

std::string format_shown_lines(std::span<SelectedLine const> lines, uint64_t digest)
{
    return format_line_selection(lines) + " #" + hex16(digest);
}

Result<ShownLines> parse_shown_lines(std::string_view text)
{
    // Here the digest is optional, unlike in parse_shown_hunk. take_digest removes it before the
    // line list is read.
    auto digest = TRY(take_digest(text));
    auto lines = TRY(parse_line_selection(text));
    return ShownLines{std::move(lines), digest};
}

} // namespace git_client
