#pragma once

#include "diff/file_diff.h"
#include "diff/highlight.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace git_client {

// What the diff view derives from a file's diff and would otherwise recompute on every frame:
// the highlighted tokens of each line (computed the first time the line is drawn), the
// side-by-side rows and the largest line number. Entries are keyed by the FileDiff's address,
// so the owner clears the cache whenever the diffs are replaced (a snapshot install).
class DiffViewCache {
  public:
    enum class Highlight : uint8_t {
        // The file's own language (the unified layout).
        FileLanguage = 0,
        // The plain "text" rules (the side-by-side layout).
        PlainText = 1,
    };

    void clear() { m_entries.clear(); }

    // The tokens of `diff.lines[line]`, highlighted once and kept.
    std::vector<Token> const& tokens(FileDiff const& diff, size_t line, Highlight highlight);
    // split_rows(diff), computed once.
    std::vector<SplitRow> const& split(FileDiff const& diff);
    // The largest old or new line number of the diff (0 when it has none).
    uint32_t largest_line_number(FileDiff const& diff);

    // The number of lines highlighted since the cache was made (for tests and benchmarks).
    size_t lines_highlighted() const { return m_lines_highlighted; }

  private:
    struct Entry {
        // The line storage the entry was made for: a diff at a reused address is not taken
        // for the old one as long as its lines live elsewhere or differ in number.
        DiffLine const* lines = nullptr;
        size_t line_count = 0;
        std::vector<std::vector<Token>> tokens[2];
        std::vector<uint8_t> highlighted[2];
        std::vector<SplitRow> split;
        bool split_ready = false;
        uint32_t largest_line_number = 0;
    };

    Entry& entry_for(FileDiff const& diff);

    std::unordered_map<FileDiff const*, Entry> m_entries;
    size_t m_lines_highlighted = 0;
};

} // namespace git_client
