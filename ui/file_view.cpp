/*
 * Keeps the File view's state consistent. It switches the chosen file, builds the key for a blame
 * request, merges streamed blame updates, and turns the blame into read-only diff lines for the
 * code column. It finds a line's blame block and bounds both scrolls. Blocks are kept sorted by
 * first_line, which the binary search in blame_block_at relies on.
 */
#include "ui/file_view.h"

#include "diff/highlight.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

std::string blame_request_key(FileView const& file)
{
    // The key is the commit (or "working copy"), the path and "-w" when whitespace is ignored, one
    // per line. Any difference in these three gives a new key.
    return file.blame_commit.value_or("working copy") + "\n" + file.blame_path + "\n" +
           (file.ignore_whitespace ? "-w" : "");
}

void choose_file(ViewState& state, std::string path, std::optional<std::string> start,
                 FilePane pane)
{
    FileView& file = state.file;
    // The same path and start keep the loaded history, diff, blame and list scroll; only the pane
    // and its scroll change.
    bool const same = file.path == path && file.start == start;
    if (!same) {
        // Everything resets except the whitespace preference. The blame starts at the same commit
        // and path as the history.
        bool const ignore_whitespace = file.ignore_whitespace;
        file = {};
        file.ignore_whitespace = ignore_whitespace;
        file.path = path;
        file.start = start;
        file.blame_commit = start;
        file.blame_path = std::move(path);
        state.file_history_scroll = 0;
    }
    file.pane = pane;
    state.file_pane_scroll = 0;
}

void take_blame(FileView& file, Blame blame, bool finished)
{
    if (!finished) {
        // A partial blame adds the blocks settled since the last one; its commits are all those
        // named so far (none in the first update, which brings the lines).
        if (!blame.commits.empty())
            file.blame.commits = std::move(blame.commits);
        if (file.blame.lines.empty() && !blame.lines.empty())
            file.blame.lines = std::move(blame.lines);
        // Sorting after each append keeps blocks ordered by first_line even when updates arrive
        // out of line order.
        file.blame.blocks.insert(file.blame.blocks.end(), blame.blocks.begin(), blame.blocks.end());
        std::sort(
            file.blame.blocks.begin(), file.blame.blocks.end(),
            [](BlameBlock const& a, BlameBlock const& b) { return a.first_line < b.first_line; });
    } else {
        // The finished blame replaces everything the partial updates built.
        file.blame = std::move(blame);
    }
    // The code column: one context line per blamed line, numbered on the left by its line in
    // the commit it came from.
    FileDiff text;
    text.path = file.blame_path;
    text.raw_path = file.blame_path;
    text.language = std::string(language_for_path(file.blame_path));
    text.lines.reserve(file.blame.lines.size());
    for (size_t i = 0; i < file.blame.lines.size(); ++i) {
        DiffLine line;
        line.kind = DiffLineKind::Context;
        line.text = file.blame.lines[i];
        line.new_line = static_cast<uint32_t>(i + 1);
        if (BlameBlock const* block = blame_block_at(file.blame, i))
            line.old_line =
                static_cast<uint32_t>(block->original_line + (i + 1 - block->first_line));
        text.lines.push_back(std::move(line));
    }
    file.blame_text = std::move(text);
}

BlameBlock const* blame_block_at(Blame const& blame, size_t line)
{
    size_t const number = line + 1;
    auto it =
        std::upper_bound(blame.blocks.begin(), blame.blocks.end(), number,
                         [](size_t n, BlameBlock const& block) { return n < block.first_line; });
    if (it == blame.blocks.begin())
        return nullptr;
    --it;
    if (number >= it->first_line + it->count)
        return nullptr;
    return &*it;
}

double file_pane_scroll_limit(ViewState const& state)
{
    auto const& file = state.file;
    size_t lines = 0;
    if (file.pane == FilePane::Diff && file.diff)
        lines = file.diff->lines.size();
    else if (file.pane == FilePane::Blame && file.blame_text)
        lines = file.blame_text->lines.size();
    // 8 pixels of margin below the last row, and 0 when everything fits. For example, 100 rows of
    // 20 give 2008, less 600 visible, a limit of 1408.
    double const content = static_cast<double>(lines) * state.metrics.diff_row_height + 8;
    return std::max(content - state.metrics.file_pane_visible_height, 0.0);
}

double file_history_scroll_limit(ViewState const& state)
{
    auto const& metrics = state.metrics;
    // The same rule for the history list, using its row height and visible height.
    double const content =
        static_cast<double>(state.file.history.size()) * metrics.file_row_height + 8;
    return std::max(content - metrics.file_history_visible_height, 0.0);
}

} // namespace git_client
