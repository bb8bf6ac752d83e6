#pragma once

#include "runtime/ui/geometry.h"

#include "diff/file_diff.h"
#include "settings/settings.h"

#include <optional>

namespace git_client {

struct PaintContext;

// The selected file's diff below the diff header, unified or side by side, scrolled by
// `diff_scroll`. Only the rows that reach into `body` are laid out and drawn. Records the hunk
// buttons (unified layout only) in the hit list and the line metrics in `state.metrics`.
void paint_diff_body(PaintContext& paint, zarn_ui::Rect const& body);

// `diff` (none: a placeholder) read-only: the same view without hunk buttons or line picking,
// scrolled by `scroll`, in `layout` (none: the settings' layout). Records the line metrics in
// `state.metrics`.
void paint_read_only_diff(PaintContext& paint, zarn_ui::Rect const& body, FileDiff const* diff,
                          double scroll, std::optional<DiffLayout> layout = std::nullopt);

} // namespace git_client
