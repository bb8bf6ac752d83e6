#pragma once

#include "runtime/ui/color.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn_ui::tokens::colors {

// The colours that mark a file's change; deleted also marks errors and destructive actions.
enum class StatusRole : uint8_t {
    Added = 0,
    Modified = 1,
    Deleted = 2,
    Renamed = 3,
};

// The colour roles of a theme. Painters take every colour from here by role and add only
// white, black dimming and fixed alpha tints of their own.
struct Colors {
    Color window_background;
    Color panel;
    Color text_primary;
    Color text_muted;
    Color text_secondary;
    Color accent;
    Color divider;
    Color chip;
    // By StatusRole: added, modified, deleted, renamed.
    std::array<Color, 4> status_set;
    // Commit graph lanes, used by lane modulo 6.
    std::array<Color, 6> lanes;
    // Stable colours for people and other categories (avatars).
    std::array<Color, 6> categorical_set;

    // A translucent tint that raises whatever it is painted on: `level` 0 is invisible, 1 is the
    // strongest raise (selected rows use about 0.7, hairline separators about 0.35).
    Color lift(double level) const;

    Color status(StatusRole role) const { return status_set[static_cast<size_t>(role)]; }

    // One of the six categorical colours; any index is taken modulo 6.
    Color categorical(size_t index) const
    {
        return categorical_set[index % categorical_set.size()];
    }

    // The theme's light palette and its dark one.
    static Colors light();
    static Colors dark();
};

} // namespace zarn_ui::tokens::colors
