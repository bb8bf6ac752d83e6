#pragma once

#include "runtime/ui/geometry.h"

#include <array>

namespace git_client {

struct PaintContext;

// The Branches & Remotes screen in `content`: the band with the tracking line, the remote
// buttons and the branch form, and the branch, tag, stash and remote cards. Records the
// remote buttons, branch rows, delete buttons, stash "Apply" labels, the branch-name input and
// the "Branch" button in the hit list.
void paint_branches_screen(PaintContext& paint, zarn_ui::Rect const& content);

// The four cards below the band, in the order branches, tags, stashes, remotes: a two-by-two
// grid of equal cells.
std::array<zarn_ui::Rect, 4> branches_cards(zarn_ui::Rect const& content);

} // namespace git_client
