#pragma once

#include "runtime/ui/geometry.h"
#include "ui/view_state.h"

#include <optional>
#include <span>
#include <string_view>

namespace git_client {

struct PaintContext;

// How a screen shares the body below the header.
enum class FlapWidth : uint8_t {
    // No flap: the screen takes the whole body, and the window lays out wide whatever its size.
    None = 0,
    // A column of the flap's fixed width.
    Column = 1,
    // Over half the body, as the history list needs.
    Wide = 2,
};

// One offset the mouse wheel moves, and how far it may go (no limit when null).
struct ScrollTarget {
    double ViewState::*offset = nullptr;
    double (*limit)(ViewState const& state) = nullptr;
};

// Everything the window knows of one screen. A new screen is a row here, a value of Screen
// and its painter.
struct ScreenEntry {
    Screen screen = Screen::Changes;
    // The tab's label.
    std::string_view label;
    // Its name in view.state and in the tab's node id ("git.screen.<word>").
    std::string_view word;
    // The name that opens the window on it at start ("history").
    std::string_view start_name;
    // The key that shows it.
    char32_t key = 0;
    FlapWidth flap = FlapWidth::None;
    // Paints the main pane, and the flap's content when the screen has a flap.
    void (*paint_pane)(PaintContext& paint, zarn_ui::Rect const& pane) = nullptr;
    void (*paint_flap)(PaintContext& paint, zarn_ui::Rect const& flap) = nullptr;
    // Where the flap's visible height goes, for scrolling.
    double PaintMetrics::*flap_height = nullptr;
    // What the wheel scrolls over the flap and over the pane.
    ScrollTarget flap_scroll;
    ScrollTarget pane_scroll;
    // Up and Down move the selection by `step` (null: nothing to select).
    void (*move_selection)(ViewState& state, int step) = nullptr;
};

// Every screen, in the order of the tabs.
std::span<ScreenEntry const> screen_table();
ScreenEntry const& screen_entry(Screen screen);
// The screen whose start name is `name`; none when no screen has it.
std::optional<Screen> screen_named(std::string_view name);

} // namespace git_client
