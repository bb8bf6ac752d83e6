#pragma once

#include "runtime/ui/scene.h"
#include "ui/frame_layout.h"
#include "ui/view_state.h"

namespace git_client {

struct PaintContext;

// The flap's target for the current width and screen (the override first).
bool flap_target(ViewState const& state);

// Moves the flap towards its target by the time since the last frame (capped at 0.1 s) and
// remembers `now`. A headless frame does not depend on the clock: the flap stands at its
// target. Returns whether the flap is still moving.
bool step_flap(ViewState& state, zarn_ui::scene::Clock::time_point now,
               zarn_ui::scene::FrameMode mode);

// Puts the flap at its target at once (after opening a repository or switching screens).
void settle_flap(ViewState& state);

// Whether the flap is on its way to its target.
bool flap_moving(ViewState const& state);

// The sliding flap's backdrop: the content under it dimmed. Nothing for a pushing column.
void paint_flap_dim(PaintContext& paint, FrameLayout const& layout);

} // namespace git_client
