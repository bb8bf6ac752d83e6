#pragma once

#include "runtime/ui/geometry.h"
#include "ui/view_state.h"

#include <optional>

namespace git_client {

// A window at least this wide (or showing Branches) is wide: the flap is a column that pushes
// the content. Narrower, the flap slides over the content.
inline constexpr double wide_min_width = 760;
// The flap's width on Changes, and always when it slides over the content.
inline constexpr double flap_width = 320;
// How dark the content under an open sliding flap gets, at full opening.
inline constexpr double flap_dim_opacity = 0.86;

bool is_wide(double content_width, Screen screen);

// Whether the flap should be open: the override when there is one, else open by default when
// wide and closed when narrow.
bool flap_target_open(std::optional<bool> flap_override, bool default_open, bool wide);

// Where everything below the header goes, from the content rectangle, the header's height and
// the flap's state. Pure: the same inputs give the same rectangles.
struct FrameLayout {
    bool wide = true;
    zarn_ui::Rect header;
    // Everything below the header.
    zarn_ui::Rect body;
    // The flap column (file list on Changes, commit list on History); empty on Branches and
    // while a sliding flap is closed.
    zarn_ui::Rect flap;
    // The main pane: the diff on Changes, the commit details on History, the whole body on
    // Branches. A sliding flap lies over it.
    zarn_ui::Rect pane;
    // A sliding flap over the pane: the pane is dimmed with black at `dim_opacity`.
    bool flap_slides = false;
    double dim_opacity = 0;
};

FrameLayout compute_frame_layout(zarn_ui::Rect const& content, double header_height, Screen screen,
                                 double flap_fraction, double flap_slide);

} // namespace git_client
