#pragma once

#include "settings/settings.h"

namespace git_client {

// True when GIT_CLIENT_SPLIT is set, to any value (the empty text too): the window then starts
// side by side whatever layout was stored.
bool split_layout_requested();

// The window's copy of the settings and the two flags that tie it to the stored copy. The
// stored copy is the source of truth: after the first tick the window's copy is read back
// from it on every tick, so a change written by any path shows from the next tick on.
struct SettingsSync {
    Settings settings;
    bool settings_synced = false;
    bool layout_override = false;

    // The copy at start-up: all defaults, except side by side with `split_requested`, which
    // also makes the first tick store that layout instead of reading the stored one (the
    // other three stored values are still read).
    static SettingsSync starting(bool split_requested);

    // The start-up copy with the override taken from the environment.
    static SettingsSync from_environment() { return starting(split_layout_requested()); }

    // Called on every tick. The first reads the stored settings (all but an overridden
    // layout) and then stores the whole copy, so the stored map ends up complete and
    // well-typed; every later tick reads the stored settings again.
    void tick(zarn_ui::persist::Store& doc);
};

} // namespace git_client
