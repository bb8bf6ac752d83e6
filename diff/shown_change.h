#pragma once

#include "base/result.h"
#include "diff/line_selection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

struct FileDiff;

// What the user saw of a hunk when pressing its button: the ranges of its header and a digest
// of its lines. An operation on a hunk recomputes the file's diff and acts only on the hunk
// with the same ranges and lines, so that a file changed in the meantime (an editor saving, a
// formatter) never has another change staged or thrown away in place of the one shown.
struct ShownHunk {
    uint32_t old_start = 0;
    uint32_t old_count = 0;
    uint32_t new_start = 0;
    uint32_t new_count = 0;
    uint64_t digest = 0;

    bool operator==(ShownHunk const&) const = default;
};

// Why an operation on a hunk or on lines was refused before anything was written.
enum class ShownChangeError : uint8_t {
    // The text form is not one parse_shown_hunk or parse_shown_lines reads.
    Malformed = 0,
    // The recomputed diff no longer holds what was shown.
    Changed = 1,
};

// Builds a ShownHunk from a hunk's lines in order. `origin` is ' ', '-' or '+'; `text` is the
// line without its marker; a line end ("\n" or "\r\n") at its end is not part of it, so the
// diff text the window parsed and libgit2's patch give the same digest. Within a run of
// changed lines the removed ones count before the added ones, so that a reversed diff's hunk,
// with its markers swapped, has the digest of the hunk it reverses.
class ShownHunkBuilder {
  public:
    ShownHunkBuilder(uint32_t old_start, uint32_t new_start);
    void add_line(char origin, std::string_view text);
    ShownHunk finish();

  private:
    void end_run();

    ShownHunk m_hunk;
    std::string m_lines;
    std::string m_removed;
    std::string m_added;
};

// Hunk `hunk` of `diff` as the window shows it; nothing when there is no such hunk.
std::optional<ShownHunk> shown_hunk(FileDiff const& diff, size_t hunk);

// The text form, as typed operations and resource actions carry it: the header's ranges as
// git writes them between "@@" and a "#" with the digest in 16 hexadecimal digits, e.g.
// "-12,7 +12,8 #0123456789abcdef". A count is always written, even when it is 1.
std::string format_shown_hunk(ShownHunk const& hunk);
// Reads the text form above; "@@" around the ranges and a count left out (meaning 1) are
// accepted. Fails with ShownChangeError::Malformed and a message naming what is wrong.
[[nodiscard]] Result<ShownHunk> parse_shown_hunk(std::string_view text);

// A digest of the selected lines and their texts, added in the order normalized_selection
// sorts them; a text is the line without its marker and its line end, as for ShownHunkBuilder.
class ShownLinesDigest {
  public:
    void add_line(SelectedLine line, std::string_view text);
    uint64_t value() const;

  private:
    std::string m_lines;
};

// The digest of the selected lines of `diff` as the window shows them; nothing when one of
// them is not a changed line there.
std::optional<uint64_t> shown_lines_digest(FileDiff const& diff,
                                           std::span<SelectedLine const> lines);

// The lines of a line operation together with what the user saw of them: the selection's
// text form (diff/line_selection.h), optionally followed by " #" and the digest in 16
// hexadecimal digits ("-7,+12-15 #0123456789abcdef").
struct ShownLines {
    std::vector<SelectedLine> lines;
    std::optional<uint64_t> digest;
};
std::string format_shown_lines(std::span<SelectedLine const> lines, uint64_t digest);
[[nodiscard]] Result<ShownLines> parse_shown_lines(std::string_view text);

} // namespace git_client
