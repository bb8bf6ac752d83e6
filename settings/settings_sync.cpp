#include "settings/settings_sync.h"

#include <cstdlib>

namespace git_client {

bool split_layout_requested()
{
    return std::getenv("GIT_CLIENT_SPLIT") != nullptr;
}

SettingsSync SettingsSync::starting(bool split_requested)
{
    SettingsSync sync;
    sync.settings.diff_layout = split_requested ? DiffLayout::Split : DiffLayout::Unified;
    sync.layout_override = split_requested;
    return sync;
}

void SettingsSync::tick(zarn_ui::persist::Store& doc)
{
    if (settings_synced) {
        settings = load_settings(doc);
        return;
    }
    // The override decides the layout only: the other stored preferences are kept, so that
    // starting side by side once does not reset them.
    DiffLayout const start_layout = settings.diff_layout;
    settings = load_settings(doc);
    if (layout_override)
        settings.diff_layout = start_layout;
    save_settings(settings, doc);
    settings_synced = true;
}

} // namespace git_client
