/*
 * Holds one row per screen and looks rows up by screen value or by start name. The Changes,
 * History and File rows carry selection movers defined here, which walk the view state's lists by
 * a step. They also carry pane painters that first record the measured heights that scrolling
 * reads later. The Branches row has no flap, scroll targets or mover. Both lookups scan the table
 * in tab order.
 */
#include "ui/screen_table.h"

#include "ui/branches_screen.h"
#include "ui/changes_screen.h"
#include "ui/commit_details.h"
#include "ui/diff_view.h"
#include "ui/file_screen.h"
#include "ui/history_screen.h"
#include "ui/paint_context.h"

#include <algorithm>
#include <array>
#include <vector>

namespace git_client {

using zarn_ui::Rect;

namespace {

// Changes: the selected file's diff under its header; the file lists in the flap.
void paint_changes_pane(PaintContext& paint, Rect const& pane)
{
    // The header is painted first because the body starts below it; clamping y0 to y1 keeps the
    // body's height from going negative when the header is taller than the pane.
    double const header = paint_diff_header(paint, pane);
    Rect const body{pane.x0, std::min(pane.y0 + header, pane.y1), pane.x1, pane.y1};
    // Recorded so that diff_scroll_limit, which reads these metrics, measures against this frame's
    // visible height.
    paint.state.metrics.diff_header_height = header;
    paint.state.metrics.diff_visible_height = body.height();
    paint_diff_body(paint, body);
}

// The three lists as one: staged, then unstaged, then untracked.
void move_change_selection(ViewState& state, int step)
{
    // With no selection there is no starting point, so Up and Down do nothing.
    if (!state.selection)
        return;
    // Lays every change out in display order; e.g. with 2 staged and 3 unstaged files, unstaged
    // index 0 sits at position 2, so a step of -1 from it lands on staged index 1.
    std::vector<ChangeSelection> order;
    for (auto list : {ChangeArea::Staged, ChangeArea::Unstaged, ChangeArea::Untracked}) {
        for (size_t i = 0; i < change_list(state.snapshot, list).size(); ++i)
            order.push_back({list, i});
    }
    auto it = std::find(order.begin(), order.end(), *state.selection);
    if (it == order.end())
        return;
    auto position = static_cast<long>(it - order.begin()) + step;
    // Clamping keeps the first and last entries in place instead of wrapping round.
    position = std::clamp(position, 0L, static_cast<long>(order.size()) - 1);
    select_change(state, order[static_cast<size_t>(position)]);
}

// History: the selected commit's details; the commit list in the flap.
void paint_history_pane(PaintContext& paint, Rect const& pane)
{
    paint.state.metrics.detail_visible_height = pane.height();
    paint_commit_details(paint, pane);
}

void move_commit_selection(ViewState& state, int step)
{
    size_t const count = state.snapshot.commits.size();
    if (count == 0)
        return;
    // Checked before adding because selected_commit is unsigned, and stepping back from 0 would
    // wrap around.
    if (step < 0 && state.selected_commit == 0)
        return;
    if (step > 0 && state.selected_commit + 1 >= count)
        return;
    // Only the step's sign counts: a positive step moves one commit down and a negative one up,
    // whatever its size.
    select_commit(state, state.selected_commit + static_cast<size_t>(step > 0 ? 1 : -1));
}

void move_file_selection(ViewState& state, int step)
{
    auto& file = state.file;
    if (file.history.empty())
        return;
    // Clamps to the history's ends; e.g. with 5 entries and 4 selected, a step of +1 stays at 4.
    long const position = std::clamp(static_cast<long>(file.selected) + step, 0L,
                                     static_cast<long>(file.history.size()) - 1);
    file.selected = static_cast<size_t>(position);
}

// Row order is tab order. A null limit in a ScrollTarget leaves that offset unbounded, as for the
// Changes file list and the commit details.
constexpr std::array screens = {
    ScreenEntry{Screen::Changes, "Changes", "changes", "changes", U'1', FlapWidth::Column,
                paint_changes_pane, paint_changes_column, &PaintMetrics::file_list_visible_height,
                ScrollTarget{&ViewState::file_list_scroll, nullptr},
                ScrollTarget{&ViewState::diff_scroll, diff_scroll_limit}, move_change_selection},
    ScreenEntry{Screen::History, "History", "history", "history", U'2', FlapWidth::Wide,
                paint_history_pane, paint_history_list, &PaintMetrics::history_visible_height,
                ScrollTarget{&ViewState::history_scroll, history_scroll_limit},
                ScrollTarget{&ViewState::detail_scroll, nullptr}, move_commit_selection},
    ScreenEntry{Screen::Branches, "Branches & Remotes", "branches", "panels", U'3', FlapWidth::None,
                paint_branches_screen},
    ScreenEntry{Screen::File, "File", "file", "file", U'4', FlapWidth::Column, paint_file_pane,
                paint_file_history, &PaintMetrics::file_history_visible_height,
                ScrollTarget{&ViewState::file_history_scroll, file_history_scroll_limit},
                ScrollTarget{&ViewState::file_pane_scroll, file_pane_scroll_limit},
                move_file_selection},
};

} // namespace

std::span<ScreenEntry const> screen_table()
{
    return screens;
}

// Falls back to the first row when no row has the screen, so callers always get an entry.
ScreenEntry const& screen_entry(Screen screen)
{
    for (auto const& entry : screens) {
        if (entry.screen == screen)
            return entry;
    }
    return screens.front();
}

// Compares start names exactly, so case matters and only the listed words match.
std::optional<Screen> screen_named(std::string_view name)
{
    for (auto const& entry : screens) {
        if (entry.start_name == name)
            return entry.screen;
    }
    return std::nullopt;
}

} // namespace git_client
