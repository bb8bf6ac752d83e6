/*
 * Splits the content rectangle into header, body, flap and pane. The header takes its height,
 * clipped to the content, and the body is the rest below it. In a wide window the flap is a column
 * whose width scales with the opening fraction and pushes the pane right. In a narrow one it has a
 * fixed width, slides in from the left over the pane and dims it.
 */
#include "ui/frame_layout.h"

#include "ui/screen_table.h"

#include <algorithm>

namespace git_client {

bool is_wide(double content_width, Screen screen)
{
    // A screen without a flap always counts as wide, so nothing ever slides over it.
    return content_width >= wide_min_width || screen_entry(screen).flap == FlapWidth::None;
}

bool flap_target_open(std::optional<bool> flap_override, bool default_open, bool wide)
{
    if (flap_override)
        return *flap_override;
    return wide ? default_open : false;
}

FrameLayout compute_frame_layout(zarn_ui::Rect const& content, double header_height, Screen screen,
                                 double flap_fraction, double flap_slide)
{
    FrameLayout layout;
    layout.wide = is_wide(content.width(), screen);
    layout.header = {content.x0, content.y0, content.x1,
                     std::min(content.y0 + header_height, content.y1)};
    layout.body = {content.x0, layout.header.y1, content.x1, content.y1};
    layout.pane = layout.body;
    FlapWidth const flap = screen_entry(screen).flap;
    if (flap == FlapWidth::None)
        return layout;

    double const fraction = std::clamp(flap_fraction, 0.0, 1.0);
    auto const& body = layout.body;
    if (layout.wide) {
        double full = flap_width;
        if (flap == FlapWidth::Wide)
            full = std::min(std::max(0.56 * body.width(), 420.0), body.width() - flap_width);
        double const width = std::max(full, 0.0) * fraction;
        if (width > 0) {
            layout.flap = {body.x0, body.y0, body.x0 + width, body.y1};
            layout.pane.x0 = layout.flap.x1;
        }
        return layout;
    }

    // Below a thousandth of opening, the sliding flap counts as closed and its rectangle stays
    // empty.
    if (fraction <= 0.001)
        return layout;
    // At slide 0 the flap sits a full flap_width left of the body, out of view; at slide 1 its
    // left edge is at the body's.
    double const left = body.x0 - (1 - std::clamp(flap_slide, 0.0, 1.0)) * flap_width;
    layout.flap = {left, body.y0, left + flap_width, body.y1};
    layout.flap_slides = true;
    layout.dim_opacity = flap_dim_opacity * fraction;
    return layout;
}

} // namespace git_client
