/*
 * Memoises what the diff view derives from each FileDiff, in a map keyed by the diff's address.
 * entry_for finds an entry, or resets it when its line storage pointer or line count no longer
 * matches. tokens, split and largest_line_number then fill in their parts lazily, each computing
 * once per entry.
 */
#include "ui/diff_view_cache.h"

#include <algorithm>

namespace git_client {

DiffViewCache::Entry& DiffViewCache::entry_for(FileDiff const& diff)
{
    Entry& entry = m_entries[&diff];
    // A new map slot has an empty highlighted[0], so it fails this test and is built below.
    if (entry.lines == diff.lines.data() && entry.line_count == diff.lines.size() &&
        !entry.highlighted[0].empty())
        return entry;

    entry = Entry{};
    entry.lines = diff.lines.data();
    entry.line_count = diff.lines.size();
    for (int side = 0; side < 2; ++side) {
        entry.tokens[side].resize(diff.lines.size());
        // One extra slot keeps the vector non-empty for a diff without lines, which marks the
        // entry as made.
        entry.highlighted[side].assign(diff.lines.size() + 1, 0);
    }
    for (DiffLine const& line : diff.lines) {
        // The largest number over both sides of every line; a missing number counts as 0.
        entry.largest_line_number = std::max(
            {entry.largest_line_number, line.old_line.value_or(0), line.new_line.value_or(0)});
    }
    return entry;
}

std::vector<Token> const& DiffViewCache::tokens(FileDiff const& diff, size_t line,
                                                Highlight highlight)
{
    Entry& entry = entry_for(diff);
    // The Highlight value indexes the two per-side arrays: 0 for FileLanguage, 1 for PlainText.
    // `line` must be below diff.lines.size().
    auto const side = static_cast<size_t>(highlight);
    if (!entry.highlighted[side][line]) {
        std::string_view const language =
            highlight == Highlight::FileLanguage ? std::string_view(diff.language) : "text";
        entry.tokens[side][line] = highlight_line(diff.lines[line].text, language);
        entry.highlighted[side][line] = 1;
        // This counts actual highlight runs, not cache hits.
        ++m_lines_highlighted;
    }
    return entry.tokens[side][line];
}

std::vector<SplitRow> const& DiffViewCache::split(FileDiff const& diff)
{
    Entry& entry = entry_for(diff);
    // The split rows are computed once per entry and recomputed only after entry_for rebuilds the
    // entry.
    if (!entry.split_ready) {
        entry.split = split_rows(diff);
        entry.split_ready = true;
    }
    return entry.split;
}

uint32_t DiffViewCache::largest_line_number(FileDiff const& diff)
{
    return entry_for(diff).largest_line_number;
}

} // namespace git_client
