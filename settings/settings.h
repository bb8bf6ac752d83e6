#pragma once

#include "base/result.h"
#include "runtime/persist.h"
#include "settings/git_client_action.h"

#include <cstdint>
#include <string_view>

namespace git_client {

enum class DiffLayout : uint8_t {
    Unified = 0,
    Split = 1,
};

// The user's diff display preferences. The state document holds the stored copy; the
// window's copy follows it from tick to tick.
struct Settings {
    DiffLayout diff_layout = DiffLayout::Unified;
    bool show_whitespace = false;
    bool syntax_highlight = true;
    bool wrap_lines = false;

    bool operator==(Settings const&) const = default;
};

// "split" for Split, "unified" for Unified.
std::string_view layout_name(DiffLayout layout);
// Split only for the exact text "split"; anything else is Unified.
DiffLayout parse_layout(std::string_view text);

// The "settings" map of the document's root, replacing whatever else is stored there (or
// creating it). Fails only when the document refuses to create the map ("put settings map").
[[nodiscard]] Result<zarn_ui::persist::MapHandle> settings_map(zarn_ui::persist::Store& doc);

// The stored settings, creating an empty "settings" map when there is none. Never fails:
// missing or mistyped values read as their defaults.
Settings load_settings(zarn_ui::persist::Store& doc);

// The stored settings without changing the document: all defaults when the root holds no
// "settings" map.
Settings read_settings(zarn_ui::persist::Store const& doc);

// Writes all four keys. A write the document refuses is skipped and the next one still made.
void save_settings(Settings const& settings, zarn_ui::persist::Store& doc);

// Stores the one key that `action` changes. Fails with the document's error when it refuses
// the write. The window's own copy picks the change up on its next tick.
[[nodiscard]] Result<void> apply_settings_action(zarn_ui::persist::Store& doc,
                                                 GitClientAction const& action);

} // namespace git_client
