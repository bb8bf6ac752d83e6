/*
 * Paints the History screen's commit list: a filter band at the top, then a clipped list in which
 * graph edges are drawn first and each visible row is drawn over them with its node, ref chips,
 * summary, author and time. measure_history derives row positions from text metrics and the scroll
 * offset. HistoryGeometry then places rows, edges and the end message from that single layout.
 * paint_history_list also writes the list's visible height, row height and gap into state.metrics,
 * and records a hit area and semantic node for the filter input and for each row it draws.
 */
#include "ui/history_screen.h"

#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

using zarn_ui::tokens::colors::StatusRole;

using zarn_ui::text_render::FontWeight;

using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::a11y::Role;
using zarn_ui::text_render::TextRenderer;
using zarn_ui::tokens::colors::Colors;

namespace {

// Horizontal step between graph lanes. A lane's centre sits half a pitch into its slot.
constexpr double lane_pitch = 18;
constexpr double graph_left = 16;
constexpr double right_edge = 14;
// Floor on the width handed to elision, so text in a very narrow list still gets a positive width.
constexpr double min_text = 12;
constexpr double filter_band_height = 44;
constexpr auto monospace = zarn_ui::text_render::FontStyle::Monospace;
Color const white{1, 1, 1, 1};

// For example, with left 0 and lane 2: 0 + 16 + 36 + 9 = 61.
double lane_centre_x(double left, size_t lane)
{
    return left + graph_left + lane_pitch * static_cast<double>(lane) + lane_pitch / 2;
}

void paint_edges(PaintContext& paint, HistoryGeometry const& geometry, Rect const& list)
{
    auto const& graph = shown_graph(paint.state);
    auto const& colors = paint.colors();
    for (GraphEdge const& edge : graph.edges) {
        double const from_y = geometry.row_centre_y(edge.from_row);
        double const to_y = geometry.row_centre_y(edge.to_row);
        // Edges run downwards; skip the ones wholly above or below the list.
        if (std::max(from_y, to_y) < list.y0 || std::min(from_y, to_y) > list.y1)
            continue;
        Point const from{lane_centre_x(list.x0, edge.from_lane), from_y};
        Point const to{lane_centre_x(list.x0, edge.to_lane), to_y};
        // An edge takes the colour of the larger of its two lane indices, so a curve into or out
        // of a side lane carries that lane's colour.
        Color const colour = lane_colour(colors, std::max(edge.from_lane, edge.to_lane));
        // Ends within half a pixel of each other horizontally are joined by a straight line.
        // Others get a cubic whose control points both sit at the vertical midpoint, one above
        // each end, which gives an S-shaped curve.
        if (std::abs(from.x - to.x) <= 0.5) {
            paint.scene.line(from, to, colour, 2);
            continue;
        }
        double const middle = (from.y + to.y) / 2;
        paint.scene.bezier(from, {from.x, middle}, {to.x, middle}, to, colour, 2);
    }
}

Color chip_background(Colors const& colors, RefKind kind)
{
    switch (kind) {
    case RefKind::Head:
        return colors.accent;
    case RefKind::Branch:
        return colors.chip;
    case RefKind::RemoteBranch:
        return colors.status(StatusRole::Added).with_alpha(60.0 / 255.0);
    case RefKind::Tag:
        // Tags use the modified status colour almost opaque, which is why their text uses the
        // window background colour.
        return colors.status(StatusRole::Modified).with_alpha(220.0 / 255.0);
    }
    return colors.chip;
}

Color chip_foreground(Colors const& colors, RefKind kind)
{
    switch (kind) {
    case RefKind::Head:
    case RefKind::RemoteBranch:
        return white;
    case RefKind::Branch:
        return colors.text_primary;
    case RefKind::Tag:
        return colors.window_background;
    }
    return colors.text_primary;
}

// The ref chips of a row from `x` up to `room_end`. A first chip that does not fit is cut to
// the room; any later one that does not fit is left out with all after it.
void paint_chips(PaintContext& paint, CommitEntry const& commit, double x, double top,
                 double room_end)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    constexpr double padding = 12;
    for (size_t i = 0; i < commit.refs.size(); ++i) {
        RefLabel const& ref = commit.refs[i];
        double const room = room_end - x;
        double const width = padded_label_width(text, ref.name, 12, FontWeight::Medium, padding);
        std::string label = ref.name;
        // Returning here stops the loop, so once one chip is left out no later chip is tried. A
        // first chip is also dropped when the room minus padding leaves nothing.
        if (width > room) {
            if (i > 0 || room - padding <= 0)
                return;
            label = text.elide_to_width_weighted(ref.name, 12, FontWeight::Medium, room - padding);
        }
        // x advances by the width that text_chip returns, so each chip starts where the last
        // ended.
        x += text_chip(paint.scene, label, {x, top}, 12, chip_background(colors, ref.kind),
                       chip_foreground(colors, ref.kind));
    }
}

void paint_row(PaintContext& paint, HistoryGeometry const& geometry, Rect const& list, size_t index)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    auto const& spacing = paint.theme().spacing;
    CommitEntry const& commit = shown_commits(paint.state)[index];
    CommitGraph const& graph = shown_graph(paint.state);
    double const top = geometry.row_top(index);
    double const bottom = top + geometry.row_height;

    // The selected row gets a lifted fill and a 3-pixel accent bar at its left edge.
    if (index == paint.state.selected_commit) {
        paint.scene.fill_rect({list.x0, top, list.x1, bottom}, colors.lift(0.72));
        paint.scene.fill_rect({list.x0, top, list.x0 + 3, bottom}, colors.accent);
    }

    // Uses the shown graph's lane when the graph covers this row, and otherwise the lane stored on
    // the commit.
    size_t const lane = index < graph.rows.size() ? graph.rows[index] : commit.lane;
    Point const node{lane_centre_x(list.x0, lane), top + geometry.row_height / 2};
    Color const node_colour = lane_colour(colors, lane);
    // Commits with two or more parents draw as a ring: a larger disc with a background-coloured
    // centre.
    if (commit.parents.size() >= 2) {
        paint.scene.fill_circle(node, 6.5, node_colour);
        paint.scene.fill_circle(node, 2, colors.window_background);
    } else {
        paint.scene.fill_circle(node, 5, node_colour);
    }

    // substr keeps the whole id when it is shorter than 7 characters.
    std::string_view const short_id = std::string_view(commit.id).substr(0, 7);
    double const id_width = text.measure_styled(short_id, 12, monospace).width;
    double const id_x = list.x1 - right_edge - id_width;
    text.draw_text_styled(paint.scene, short_id, {id_x, top + 10}, colors.text_muted, 12,
                          monospace);

    double const text_x = geometry.text_column;
    double summary_top = top + 10;
    double summary_end = id_x - spacing.gap;
    // With refs, the chips take the first line up to the id, and the summary moves to a line below
    // them. That line may run to the right edge, since the id sits above it.
    if (!commit.refs.empty()) {
        paint_chips(paint, commit, text_x, top + 9, id_x - spacing.gap);
        summary_top = top + 9 + geometry.chip_height + 3;
        summary_end = list.x1 - right_edge;
    }
    std::string const summary = text.elide_to_width_weighted(
        commit.summary, 13, FontWeight::Medium, std::max(summary_end - text_x, min_text));
    text.draw_text_weighted(paint.scene, summary, {text_x, summary_top}, colors.text_primary, 13,
                            FontWeight::Medium);

    // The meta line sits 2 pixels below the summary line.
    double const meta_top = summary_top + geometry.summary_height + 2;
    double const meta_end = list.x1 - right_edge;
    std::string const author =
        text.elide_to_width(commit.author_name, 12, std::max(meta_end - text_x, min_text));
    text.draw_text(paint.scene, author, {text_x, meta_top}, colors.text_primary, 12);
    // The time starts after the measured width of the elided author plus the theme gap.
    double const time_x = text_x + text.measure(author, 12).width + spacing.gap;
    std::string const when = text.elide_to_width("·  " + commit.relative_time, 11.5,
                                                 std::max(meta_end - time_x, min_text));
    // Measured on a fixed sample, so the time's height, and with it its vertical centring, does
    // not change with the letters it contains.
    double const time_height = text.measure("Ag", 11.5).height;
    text.draw_text(paint.scene, when,
                   {time_x, centre_y(meta_top, geometry.meta_height, time_height)},
                   colors.text_muted, 11.5);

    // The separator runs through the middle of the gap below the row, inset 8 pixels at each side.
    double const separator_y = bottom + geometry.row_gap / 2;
    hline(paint.scene, list.x0 + 8, list.x1 - 8, separator_y, colors.lift(0.35));
}

} // namespace

// row_height is the stacked content: 9 above the chips, the chip, 3, the summary, 2, the meta line
// and the inset, floored at 68. For example, chip 20, summary 17, meta 15 and inset 8 give 74.
HistoryGeometry measure_history(TextRenderer& text, double inset, Rect const& list, double scroll,
                                size_t graph_width)
{
    HistoryGeometry geometry;
    geometry.chip_height = chip_height(text, 12);
    geometry.summary_height = line_height(text, 13, FontWeight::Medium);
    geometry.meta_height = line_height(text, 12, FontWeight::Regular);
    geometry.row_height = std::max(9 + geometry.chip_height + 3 + geometry.summary_height + 2 +
                                       geometry.meta_height + inset,
                                   68.0);
    geometry.row_gap = inset;
    // Row 0's top sits above the list's top by the scroll offset.
    geometry.first_top = list.y0 - scroll;
    // The text column starts after the graph's lanes, counting at least one, plus 14. For example,
    // width 3 gives x0 + 16 + 54 + 14 = x0 + 84.
    geometry.text_column = list.x0 + graph_left +
                           lane_pitch * static_cast<double>(std::max<size_t>(graph_width, 1)) + 14;
    return geometry;
}

std::string commit_node_label(CommitEntry const& commit)
{
    return commit.summary + " by " + commit.author_name + ", " + commit.relative_time;
}

namespace {

// The filter's band above the list: the input and, while a filter applies, what it found.
// Returns the band's height.
double paint_filter_band(PaintContext& paint, Rect const& area)
{
    auto& state = paint.state;
    auto& text = paint.text();
    auto const& colors = paint.colors();
    // The band is clamped to the area, so in a short area it is shorter than filter_band_height.
    Rect const band{area.x0, area.y0, area.x1, std::min(area.y0 + filter_band_height, area.y1)};
    paint.scene.fill_rect(band, colors.window_background);
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, colors.divider);

    auto const& filter = state.history.filter;
    std::string count;
    // A search error takes precedence over the count. While searching, a trailing ellipsis marks
    // the count as partial, and with no active filter nothing is shown.
    if (filter.error)
        count = "Search failed";
    else if (filter.active() && filter.searching)
        count = filter.commits.empty() ? "Searching…"
                                       : std::to_string(filter.commits.size()) + " commits…";
    else if (filter.active())
        count = filter.commits.size() == 1 ? "1 commit"
                                           : std::to_string(filter.commits.size()) + " commits";
    double count_width = 0;
    if (!count.empty()) {
        count_width = text.measure(count, 11.5).width;
        double const height = text.measure(count, 11.5).height;
        text.draw_text(
            paint.scene, count,
            {band.x1 - right_edge - count_width, centre_y(band.y0, band.height(), height)},
            colors.text_muted, 11.5);
        // The 10 pixels keep the input from running into the count.
        count_width += 10;
    }
    Rect const input{band.x0 + 12, band.y0 + 8, band.x1 - right_edge - count_width, band.y1 - 8};
    // Below 60 pixels, the input is neither laid out nor drawn and gets no hit area, so it cannot
    // be focused by a click.
    if (input.width() >= 60) {
        state.filter_input.apply_layout_external(input);
        state.filter_input.draw(paint.scene);
        paint.hits.add(input, Command::simple(CommandId::FocusHistoryFilter),
                       SemanticNode{"git.history.filter", "Filter commits", Role::TextInput});
    }
    return band.height();
}

void paint_list_end(PaintContext& paint, HistoryGeometry const& geometry, Rect const& list,
                    size_t count)
{
    auto const& state = paint.state;
    std::string_view message;
    // "No match" is shown only once the search has finished with no commits. Otherwise, a page
    // that is loading shows "Loading…", and in any other case nothing is drawn.
    if (state.history.filter.active() && !state.history.filter.searching && count == 0)
        message = "No commits match the filter";
    else if (state.history.page_loading)
        message = "Loading…";
    if (message.empty())
        return;
    // The message sits where the next row after the last would start. It is skipped when that
    // position falls outside the list.
    double const top = geometry.row_top(count) + 10;
    if (top > list.y1 || top + 20 < list.y0)
        return;
    paint.text().draw_text(paint.scene, message, {geometry.text_column, top},
                           paint.colors().text_muted, 12);
}

} // namespace

void paint_history_list(PaintContext& paint, Rect const& area)
{
    auto& state = paint.state;
    paint.scene.fill_rect(area, paint.colors().window_background);
    double const band = paint_filter_band(paint, area);
    Rect const list{area.x0, std::min(area.y0 + band, area.y1), area.x1, area.y1};
    // The metrics are written before the early returns, so an empty or collapsed list still
    // reports its size.
    state.metrics.history_visible_height = list.height();
    CommitGraph const& graph = shown_graph(state);
    HistoryGeometry const geometry = measure_history(paint.text(), paint.theme().spacing.inset,
                                                     list, state.history_scroll, graph.width);
    state.metrics.history_row_height = geometry.row_height;
    state.metrics.history_row_gap = geometry.row_gap;

    auto const commits = shown_commits(state);
    if (list.is_empty())
        return;
    paint.scene.push_clip(list);
    // Drawn before the empty check, so "no match" and "loading" messages show even when there are
    // no rows.
    paint_list_end(paint, geometry, list, commits.size());
    paint.scene.pop_clip();
    if (commits.empty())
        return;

    paint.scene.push_clip(list);
    // Edges are painted before the rows, so nodes and text sit on top of them.
    paint_edges(paint, geometry, list);
    // Only the rows that reach into the list are drawn and recorded: the others have no area
    // on screen, so they take no clicks and publish no node.
    auto const [first, last] = geometry.visible_rows(list, commits.size());
    for (size_t i = first; i < last; ++i) {
        paint_row(paint, geometry, list, i);
        double const top = geometry.row_top(i);
        Rect const row{list.x0, top, list.x1, top + geometry.row_height};
        paint.hits.add_clipped(row, list, Command::with_index(CommandId::SelectCommit, i),
                               SemanticNode{"git.commit:" + commits[i].id,
                                            commit_node_label(commits[i]), Role::ListItem,
                                            i == state.selected_commit});
    }
    paint.scene.pop_clip();
}

std::pair<size_t, size_t> HistoryGeometry::visible_rows(Rect const& list, size_t count) const
{
    double const pitch = row_height + row_gap;
    double const above = (list.y0 - first_top) / pitch;
    // Starts one row before the count of rows scrolled past. For example, with a pitch of 76 and a
    // list top 760 below first_top, above is 10 and first is 9.
    size_t const first = above <= 1 ? 0 : static_cast<size_t>(above - 1);
    size_t last = std::min(first, count);
    // Extends while each row's top is still above the list's bottom, so a row cut off at the
    // bottom is included.
    while (last < count && row_top(last) < list.y1)
        ++last;
    // first is clamped to count too, so a scroll past the end gives an empty range.
    return {std::min(first, count), last};
}

} // namespace git_client
