/*
 * Paints the Branches & Remotes screen from the repository snapshot in the paint state: a band
 * across the top, then four equal cards in a two-by-two grid for branches, tags, stashes and
 * remotes. Each row painter lays its rows out top-down and stops at the first row that would
 * overrun its area. Clickable parts go into the hit list with a command and a semantic node,
 * clipped to the card where rows sit. The band is laid out right to left, remote buttons first, so
 * the repository name knows how much room remains.
 */
#include "ui/branches_screen.h"

#include "base/text.h"
#include "runtime/ui/button.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>
#include <array>

namespace git_client {

using zarn_ui::tokens::colors::StatusRole;

using zarn_ui::text_render::FontWeight;

using zarn_ui::widget::button::ButtonVariant;

using zarn_ui::Rect;
using zarn_ui::a11y::Role;
using zarn_ui::widget::button::Button;

namespace {

constexpr double band_height = 56;
// Outer margin of the card grid; cell_gap separates the cards both across and down.
constexpr double grid_margin = 16;
constexpr double cell_gap = 16;
constexpr auto monospace = zarn_ui::text_render::FontStyle::Monospace;

// One remote button: the remote job it starts, its label, and the id and label of its
// accessibility node.
struct RemoteButton {
    RemoteKind kind;
    char const* label;
    char const* node_id;
    char const* node_label;
    ButtonVariant variant;
};

// Right to left, as they are laid out and recorded.
constexpr std::array remote_buttons = {
    RemoteButton{RemoteKind::Push, "Push", "git.remote.push", "Push to remote",
                 ButtonVariant::Primary},
    RemoteButton{RemoteKind::Pull, "Pull", "git.remote.pull", "Pull from remote",
                 ButtonVariant::Quiet},
    RemoteButton{RemoteKind::Fetch, "Fetch", "git.remote.fetch", "Fetch from remote",
                 ButtonVariant::Quiet},
};

// Built from the first branch that is current and local. With upstream "origin/main", 2 ahead and
// 0 behind, it reads "origin/main  ↑2 ↓0". Without an upstream it starts "no upstream", and
// without such a branch the whole line is "detached".
std::string tracking_line(RepositorySnapshot const& snapshot)
{
    auto current = std::find_if(snapshot.branches.begin(), snapshot.branches.end(),
                                [](BranchEntry const& b) { return b.is_current && !b.is_remote; });
    if (current == snapshot.branches.end())
        return "detached";
    return current->upstream.value_or("no upstream") + "  ↑" + std::to_string(current->ahead) +
           " ↓" + std::to_string(current->behind);
}

// Gives the first seven characters, or the whole id when it is shorter; the view points into `id`,
// which must outlive it.
std::string_view short_id(std::string const& id)
{
    return std::string_view(id).substr(0, 7);
}

// Draws the remote buttons from `right` leftwards; returns the left edge of the leftmost one.
double paint_remote_buttons(PaintContext& paint, double right, double band_top)
{
    auto& text = paint.text();
    double x = right;
    for (RemoteButton const& remote : remote_buttons) {
        // Each button is its label width plus 32 but at least 72 wide, and 30 tall, centred in the
        // band.
        double const width =
            std::max(text.measure_weighted(remote.label, 12, FontWeight::Medium).width + 32, 72.0);
        Rect const rect{x - width, band_top + (band_height - 30) / 2, x,
                        band_top + (band_height + 30) / 2};
        Button button;
        button.label = remote.label;
        button.rect = rect;
        button.corner_radius = 6;
        button.label_size = 12;
        button.weight = FontWeight::Medium;
        button.variant = remote.variant;
        // Hover comes from the paint state's hovered remote, not from the pointer rectangle.
        button.hovered = paint.state.hovered_remote == remote.kind;
        Button::paint(paint.scene, button);
        paint.hits.add(rect, Command::start_remote(remote.kind),
                       SemanticNode{remote.node_id, remote.node_label, Role::Button});
        // The next button ends 8 further left. With `right` 1000 and three 72-wide buttons they
        // span 928–1000, 848–920 and 768–840; x ends at 760 and 768 is returned.
        x = rect.x0 - 8;
    }
    return x + 8;
}

// Uses fixed offsets from the content's right edge: the 70-wide button spans x1-370 to x1-300, and
// the input ends 8 before it, starting at x1-558 or at x0+180, whichever is further right.
void paint_branch_form(PaintContext& paint, Rect const& content, double band_top)
{
    auto& state = paint.state;
    double const top = band_top + (band_height - 28) / 2;
    Rect const button_rect{content.x1 - 370, top, content.x1 - 300, top + 28};
    Rect const input_rect{std::max(content.x1 - 558, content.x0 + 180), top, button_rect.x0 - 8,
                          top + 28};
    // On narrow content neither the input nor the button is drawn; for example, with x0 0 and x1
    // 600 the input would span only 180–222, which is 42 wide.
    if (input_rect.width() < 60)
        return;
    state.branch_input.apply_layout_external(input_rect);
    state.branch_input.draw(paint.scene);
    paint.hits.add(input_rect, Command::simple(CommandId::FocusBranchInput),
                   SemanticNode{"git.new-branch-name", "New branch name", Role::TextInput});

    Button button;
    button.label = "Branch";
    button.rect = button_rect;
    button.corner_radius = 6;
    button.label_size = 12;
    button.weight = FontWeight::Medium;
    button.variant = ButtonVariant::Primary;
    // The button shows as disabled while the input is empty or holds only ASCII spaces.
    button.disabled = trim_ascii_space(state.branch_input.text()).empty();
    Button::paint(paint.scene, button);
    paint.hits.add(button_rect, Command::simple(CommandId::CreateBranch),
                   SemanticNode{"git.create-branch", "Create branch", Role::Button});
}

void paint_band(PaintContext& paint, Rect const& content)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    Rect const band{content.x0, content.y0, content.x1, content.y0 + band_height};
    paint.scene.fill_rect(band, colors.panel);
    // The line sits half a unit above the band's bottom, so a one-unit stroke falls inside the
    // band.
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, zarn_ui::surface::edge_on(colors.panel));

    // The remote buttons go first because their left edge bounds the room for the name and
    // tracking line.
    double const buttons_left = paint_remote_buttons(paint, content.x1 - 16, band.y0);
    if (paint.state.repo_path)
        paint_branch_form(paint, content, band.y0);

    double const name_room = std::max(buttons_left - 16 - (content.x0 + 16), 12.0);
    auto const& snapshot = paint.state.snapshot;
    text.draw_text(paint.scene, text.elide_to_width(snapshot.name, 14, name_room),
                   {content.x0 + 16, band.y0 + 12}, colors.text_primary, 14);
    // The tracking line sits one 14-point line, measured on "Ag", below the name.
    double const line_top = band.y0 + 12 + text.measure("Ag", 14).height;
    text.draw_text(paint.scene, text.elide_to_width(tracking_line(snapshot), 11.5, name_room),
                   {content.x0 + 16, line_top}, colors.text_muted, 11.5);
}

void paint_branch_rows(PaintContext& paint, Rect const& card, Rect const& area)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    double const gap = paint.theme().spacing.gap;
    double top = area.y0 + 4;
    for (BranchEntry const& branch : paint.state.snapshot.branches) {
        // Rows are 26 apart, starting 4 below the area's top; a row starting within 18 of the
        // bottom is skipped, and so are all rows after it.
        if (top > area.y1 - 18)
            break;
        // The current branch's dot is the accent colour even when the branch is remote; otherwise
        // remote branches take the added colour and local ones the muted colour.
        zarn_ui::Color const dot = branch.is_current  ? colors.accent
                                   : branch.is_remote ? colors.status(StatusRole::Added)
                                                      : colors.text_muted;
        paint.scene.fill_rounded_rect(Rect::from_size(area.x0 + 16, top + 6, 6, 6), 3, dot);
        FontWeight const weight = branch.is_current ? FontWeight::Semibold : FontWeight::Regular;
        text.draw_text_weighted(paint.scene,
                                text.elide_to_width_weighted(branch.name, 12.5, weight,
                                                             std::max(area.width() - 170, 12.0)),
                                {area.x0 + 30, top},
                                branch.is_current ? colors.accent : colors.text_primary, 12.5,
                                weight);

        // Only a local branch that is not checked out gets the ✕, and its id moves 24 further left
        // to make room for it.
        bool const deletable = !branch.is_current && !branch.is_remote;
        double const id_right = area.x1 - (deletable ? 40 : 16);
        double const id_width = text.measure_styled(short_id(branch.target), 11, monospace).width;
        text.draw_text_styled(paint.scene, short_id(branch.target), {id_right - id_width, top + 1},
                              colors.text_muted, 11, monospace);
        // Ahead/behind counts show only when either one is non-zero, 10 left of the short id.
        if (branch.ahead != 0 || branch.behind != 0) {
            std::string const counts =
                "↑" + std::to_string(branch.ahead) + " ↓" + std::to_string(branch.behind);
            double const counts_width = text.measure(counts, 10.5).width;
            text.draw_text(paint.scene, counts, {id_right - id_width - 10 - counts_width, top + 1},
                           colors.text_muted, 10.5);
        }

        // The current branch has no checkout hit. For a deletable row the checkout hit ends `gap`
        // before the ✕ hit at x1-32, so the two never overlap; both are clipped to the card.
        if (!branch.is_current) {
            double const row_end = deletable ? area.x1 - 32 - gap : area.x1 - 16;
            paint.hits.add_clipped({area.x0, top - 2, row_end, top + 20}, card,
                                   Command::run(CheckoutBranch{branch.name}),
                                   SemanticNode{"git.branch.checkout:" + branch.name,
                                                "Check out " + branch.name, Role::ListItem});
        }
        if (deletable) {
            text.draw_text_weighted(paint.scene, "✕", {area.x1 - 30, top},
                                    colors.status(StatusRole::Deleted), 12, FontWeight::Medium);
            paint.hits.add_clipped({area.x1 - 32, top, area.x1 - 16, top + 16}, card,
                                   Command::run(DeleteBranch{branch.name}),
                                   SemanticNode{"git.branch.delete:" + branch.name,
                                                "Delete " + branch.name, Role::Button});
        }
        top += 26;
    }
}

void paint_tag_rows(PaintContext& paint, Rect const& area)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    // Rows are spaced by the chip height plus 10, at least 28, and stop at the first chip that
    // would pass the area's bottom.
    double const chip = chip_height(text, 12);
    double const pitch = std::max(chip + 10, 28.0);
    double top = area.y0 + 4;
    for (TagEntry const& tag : paint.state.snapshot.tags) {
        if (top > area.y1 - chip)
            break;
        double const chip_width =
            text_chip(paint.scene, tag.name, {area.x0 + 16, top}, 12,
                      colors.status(StatusRole::Modified).with_alpha(220.0 / 255.0),
                      colors.window_background) -
            6;
        double const id_width = text.measure_styled(short_id(tag.target), 11, monospace).width;
        double const id_height = text.measure_styled("Ag", 11, monospace).height;
        text.draw_text_styled(paint.scene, short_id(tag.target),
                              {area.x1 - 16 - id_width, centre_y(top, chip, id_height)},
                              colors.text_muted, 11, monospace);
        // The message shows only when it is present and non-empty and the room after the chip,
        // less 98 for the id, is positive; tag rows record no hits.
        if (tag.message && !tag.message->empty()) {
            double const room = area.width() - chip_width - 98;
            if (room > 0) {
                double const message_height = text.measure("Ag", 11).height;
                text.draw_text(
                    paint.scene, text.elide_to_width(*tag.message, 11, room),
                    {area.x0 + 16 + chip_width + 16, centre_y(top, chip, message_height)},
                    colors.text_muted, 11);
            }
        }
        top += pitch;
    }
}

void paint_stash_rows(PaintContext& paint, Rect const& card, Rect const& area)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    auto const& stashes = paint.state.snapshot.stashes;
    if (stashes.empty()) {
        text.draw_text(paint.scene, "No stashed changes", {area.x0 + 16, area.y0 + 2},
                       colors.text_muted, 12);
        return;
    }
    double top = area.y0 + 4;
    for (StashEntry const& stash : stashes) {
        if (top > area.y1 - 18)
            break;
        // For index 2 the label reads "stash@{2}".
        std::string const label = "stash@{" + std::to_string(stash.index) + "}";
        double const label_width = text.measure_styled(label, 11, monospace).width;
        text.draw_text_styled(paint.scene, label, {area.x0 + 16, top + 1}, colors.accent, 11,
                              monospace);
        double const room = area.width() - label_width - 90;
        if (room > 0) {
            text.draw_text(paint.scene, text.elide_to_width(stash.message, 12, room),
                           {area.x0 + 24 + label_width, top}, colors.text_primary, 12);
        }
        double const apply_width = text.measure_weighted("Apply", 11, FontWeight::Medium).width;
        double const apply_x = area.x1 - 14 - apply_width;
        text.draw_text_weighted(paint.scene, "Apply", {apply_x, top + 1}, colors.accent, 11,
                                FontWeight::Medium);
        // The hit runs from 6 before "Apply" to the area's right edge and is clipped to the card.
        paint.hits.add_clipped(
            {apply_x - 6, top - 2, area.x1, top + 18}, card, Command::run(ApplyStash{stash.index}),
            SemanticNode{"git.stash.apply:" + std::to_string(stash.index),
                         "Apply stash " + std::to_string(stash.index), Role::Button});
        top += 26;
    }
}

void paint_remote_rows(PaintContext& paint, Rect const& area)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    double top = area.y0 + 4;
    for (RemoteEntry const& remote : paint.state.snapshot.remotes) {
        // Each remote takes 40: the name, then the URL 16 below it; a row starting within 28 of
        // the bottom is dropped.
        if (top > area.y1 - 28)
            break;
        text.draw_text_weighted(paint.scene, remote.name, {area.x0 + 16, top}, colors.text_primary,
                                12.5, FontWeight::Medium);
        double const room = area.width() - 32;
        if (room > 0) {
            text.draw_text(paint.scene, text.elide_to_width(remote.url, 11, room),
                           {area.x0 + 16, top + 16}, colors.text_muted, 11);
        }
        top += 40;
    }
}

} // namespace

// For content spanning 0,0 to 1000,800: left 16, top 88 (band 56 plus margin 16), and each cell
// 476 by 340. The second column starts at 508 and the second row at 444, so the grid ends at 984
// and 784, one margin inside the content.
std::array<Rect, 4> branches_cards(Rect const& content)
{
    double const left = content.x0 + grid_margin;
    double const top = content.y0 + band_height + grid_margin;
    double const width = (content.x1 - grid_margin - left - cell_gap) / 2;
    double const height = (content.y1 - grid_margin - top - cell_gap) / 2;
    double const second_x = left + width + cell_gap;
    double const second_y = top + height + cell_gap;
    return {Rect::from_size(left, top, width, height),
            Rect::from_size(second_x, top, width, height),
            Rect::from_size(left, second_y, width, height),
            Rect::from_size(second_x, second_y, width, height)};
}

void paint_branches_screen(PaintContext& paint, Rect const& content)
{
    auto const& snapshot = paint.state.snapshot;
    paint.scene.fill_rect(content, paint.colors().window_background);
    paint_band(paint, content);

    auto const cards = branches_cards(content);
    // All four cells share one size, so checking the first is enough; content too small for the
    // grid gets only the band.
    if (cards[0].width() <= 0 || cards[0].height() <= 0)
        return;
    // Draws the card's frame, title and count, then clips the rows to the card so a long row
    // cannot spill into the next cell.
    auto paint_card = [&](Rect const& card, std::string_view title, size_t count, auto&& rows) {
        Rect const area = section_card(paint.scene, card, title, count);
        paint.scene.push_clip(card);
        rows(area);
        paint.scene.pop_clip();
    };
    paint_card(cards[0], "Branches", snapshot.branches.size(),
               [&](Rect const& area) { paint_branch_rows(paint, cards[0], area); });
    paint_card(cards[1], "Tags", snapshot.tags.size(),
               [&](Rect const& area) { paint_tag_rows(paint, area); });
    paint_card(cards[2], "Stashes", snapshot.stashes.size(),
               [&](Rect const& area) { paint_stash_rows(paint, cards[2], area); });
    paint_card(cards[3], "Remotes", snapshot.remotes.size(),
               [&](Rect const& area) { paint_remote_rows(paint, area); });
}

} // namespace git_client
