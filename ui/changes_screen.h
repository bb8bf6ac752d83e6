#pragma once

#include "runtime/ui/geometry.h"

#include <cstddef>
#include <string>

namespace git_client {

struct FileEntry;
struct PaintContext;

// The Changes screen's file column: the staged, unstaged and untracked sections and the commit
// footer (identity, commit-message input, Commit button), drawn into `column`. Records its
// rows, stage buttons, section buttons, the message input and the Commit button in the hit
// list.
void paint_changes_column(PaintContext& paint, zarn_ui::Rect const& column);

// The header row of the diff pane at the top of `pane` (the selected file's title, its counts
// and the "Discard file" button). Returns the row's height; the diff body goes below it.
double paint_diff_header(PaintContext& paint, zarn_ui::Rect const& pane);

// "Commit 1 file", "Commit 2 files", or "Commit" when nothing is staged.
std::string commit_button_label(size_t staged_files);

// A file row's counts ("+12 -3"); empty for an entry without added or deleted lines.
std::string row_counts(FileEntry const& entry);

// The diff header's counts ("+12  −3", with a minus sign); empty for an entry without added or
// deleted lines.
std::string diff_header_counts(FileEntry const& entry);

// The diff header's title: the path, or "old  →  new" for a rename.
std::string diff_header_title(FileEntry const& entry);

} // namespace git_client
