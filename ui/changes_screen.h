#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The Changes screen's file column: the staged, unstaged and untracked sections and the commit
// footer (identity, commit-message input, Commit button), drawn into `column`. Records its
// rows, stage buttons, section buttons, the message input and the Commit button in the hit
// list.
void paint_changes_column(PaintContext& paint, zarn_ui::Rect const& column);

// The header row of the diff pane at the top of `pane` (the selected file's title, its counts
// and the "Discard file" button). Returns the row's height; the diff body goes below it.
double paint_diff_header(PaintContext& paint, zarn_ui::Rect const& pane);

} // namespace git_client
