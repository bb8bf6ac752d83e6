#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

enum class DiffLineKind : uint8_t {
    Context = 0,
    Added = 1,
    Removed = 2,
    HunkHeader = 3,
    FileHeader = 4,
};

// One line of a file's patch. Marker lines (' ', '+', '-') keep their text without the
// marker; header lines keep the whole line. Header lines carry no line numbers.
struct DiffLine {
    std::string text;
    std::optional<uint32_t> old_line;
    std::optional<uint32_t> new_line;
    size_t hunk = 0; // index into FileDiff::hunks; 0 for lines before the first hunk
    DiffLineKind kind = DiffLineKind::Context;

    bool operator==(DiffLine const&) const = default;
};

// One hunk: lines[first_line, end_line) of its file, its own header line first.
struct DiffHunk {
    std::string section;
    size_t first_line = 0;
    size_t end_line = 0;
    uint32_t old_start = 1;
    uint32_t new_start = 1;

    bool operator==(DiffHunk const&) const = default;
};

// The parsed diff of one file on one side (staged or unstaged). A hunk's number is its
// position in `hunks`; that is how the hunk operations name it. `path` is the display form;
// `raw_path`, when the diff came from a repository, the exact bytes of the path.
struct FileDiff {
    std::string path;
    std::string language;
    std::vector<DiffLine> lines;
    std::vector<DiffHunk> hunks;
    std::optional<std::string> old_path;
    bool is_new = false;
    bool is_deleted = false;
    bool is_binary = false;
    std::string raw_path;

    // The number of Added, respectively Removed, lines.
    uint32_t additions() const;
    uint32_t deletions() const;

    bool operator==(FileDiff const&) const = default;
};

// One row of the side-by-side layout: indices into FileDiff::lines; at least one is present.
struct SplitRow {
    std::optional<size_t> left;
    std::optional<size_t> right;

    bool operator==(SplitRow const&) const = default;
};

// Parses one file's unified-diff text (libgit2's or hand-written). Never fails: lines it
// does not understand before the first hunk are dropped, malformed numbers read as 0.
FileDiff parse_file_diff(std::string_view path, std::string_view language, std::string_view text);

// Pairs lines for the side-by-side layout: a run of removals followed by a run of additions
// is shown side by side, everything else on its own row.
std::vector<SplitRow> split_rows(FileDiff const& file_diff);

} // namespace git_client
