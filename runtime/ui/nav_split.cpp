/*
 * Eases a flap's open fraction towards a target by elapsed time rather than by frame count, and
 * shapes it for drawing.
 */
#include "runtime/ui/nav_split.h"

#include <algorithm>
#include <cmath>

namespace zarn_ui::widget::nav_split {

double FlapState::reveal() const
{
    return std::clamp(value, 0.0, 1.0);
}

double FlapState::slide() const
{
    double t = reveal();
    // Cubic ease-out: t = 0.5 gives 0.875.
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

bool FlapState::step_towards(double target, double dt, double rate, double snap)
{
    dt = std::clamp(dt, 0.0, 0.1);
    // At 60 frames per second with rate 14, each step covers about 21% of the gap; the 0.1 cap
    // limits a stall to about 75%.
    value += (1 - std::exp(-rate * dt)) * (target - value);
    if (std::abs(target - value) < snap)
        value = target;
    return value != target;
}

} // namespace zarn_ui::widget::nav_split
