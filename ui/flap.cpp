/*
 * Moves the navigation flap's opening value towards the target that flap_target_open derives from
 * the override, the default and the window's width. step_flap advances it once per painted frame
 * by the elapsed clock time, settle_flap puts it there at once, and flap_moving lets the frame
 * request keep frames coming until the value reaches 0 or 1.
 */
#include "ui/flap.h"

#include "ui/draw.h"
#include "ui/paint_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace git_client {

bool flap_target(ViewState const& state)
{
    return flap_target_open(state.flap_override, state.flap_default_open, state.wide);
}

bool step_flap(ViewState& state, zarn_ui::scene::Clock::time_point now,
               zarn_ui::scene::FrameMode mode)
{
    double const target = flap_target(state) ? 1.0 : 0.0;
    if (mode == zarn_ui::scene::FrameMode::Headless) {
        state.flap.value = target;
        state.last_frame = now;
        return false;
    }
    double dt = std::chrono::duration<double>(now - state.last_frame).count();
    // The clamp keeps a long pause between frames, or a clock that went backwards, from moving the
    // flap more than a tenth of a second's worth in one step.
    dt = std::clamp(dt, 0.0, 0.1);
    state.last_frame = now;
    return state.flap.step_towards(target, dt);
}

void settle_flap(ViewState& state)
{
    state.flap.value = flap_target(state) ? 1.0 : 0.0;
}

bool flap_moving(ViewState const& state)
{
    double const target = flap_target(state) ? 1.0 : 0.0;
    // The comparison is exact, so the flap counts as moving until its value equals 0 or 1.
    return std::abs(state.flap.value - target) > 0.0;
}

void paint_flap_dim(PaintContext& paint, FrameLayout const& layout)
{
    if (!layout.flap_slides || layout.dim_opacity <= 0)
        return;
    paint.scene.fill_rect(layout.pane, {0, 0, 0, layout.dim_opacity});
}

} // namespace git_client
