#pragma once

#include "runtime/ui/geometry.h"
#include "ui/command.h"
#include "ui/hit_list.h"

#include <string>

namespace git_client {

struct PaintContext;

// A button of a header band (the diff header, a commit's file, the File screen): `label` at
// 11.5 points, medium weight, as wide as the label with padding, ending at `right` and
// filling `top` to `bottom`; quiet, or the primary variant while `highlighted`; hovered while
// the pointer is over it. Records it with `command` and `node`. Returns its rectangle.
zarn_ui::Rect paint_band_button(PaintContext& paint, std::string label, double right, double top,
                                double bottom, bool highlighted, Command command,
                                SemanticNode node);

} // namespace git_client
