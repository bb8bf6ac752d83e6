#pragma once

namespace zarn_ui::widget::nav_split {

// The open fraction of a sliding side panel (a flap): 0 closed, 1 open. The owner moves
// `value` towards its target each frame; reveal and slide turn it into what to draw.
struct FlapState {
    double value = 1.0;

    // How much of the flap shows, 0 to 1 (the fraction, clamped).
    double reveal() const;
    // Where a flap that slides over the content stands, 0 to 1: the fraction eased so the
    // panel decelerates as it arrives.
    double slide() const;

    // Moves `value` towards `target` by the share 1 − e^(−rate·dt) of the remaining distance
    // (dt in seconds, capped at 0.1) and snaps to the target within `snap`. Returns whether
    // the flap is still moving.
    bool step_towards(double target, double dt, double rate = 14, double snap = 0.001);
};

} // namespace zarn_ui::widget::nav_split
