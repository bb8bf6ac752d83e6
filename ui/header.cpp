/*
 * Lays out and paints the header band: the repository title block, the screen tabs, and the
 * diff-layout and syntax controls. layout_header measures text to decide between one, two or three
 * rows, and returns a HeaderLayout of rectangles. paint_header calls it, fills the band, then
 * passes that layout to the private painters for the navigation toggle, title block, tabs and
 * toolbar. Each painter draws into the scene and adds its rectangle to the hit list with a command
 * and a semantic node, so hit testing matches what was laid out. paint_header also writes the
 * header and row heights into the state's metrics, and paint_title_block stores the status text in
 * state.
 */
#include "ui/header.h"

#include "runtime/i18n.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/draw.h"
#include "ui/frame_layout.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/screen_table.h"

#include <algorithm>

namespace git_client {

using zarn_ui::text_render::FontWeight;

using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::a11y::Role;
using zarn_ui::text_render::TextRenderer;

namespace {

// Horizontal inset of the title and the toolbar from the content's sides. It is also the left
// inset of the tabs when they get a row of their own.
constexpr double edge = 20;
// Spacing before, between and after the tabs inside their card. layout_header's tabs_width sums it
// exactly as place_tabs steps it, so the placed card matches the space reserved for it.
constexpr double tab_spacing = 6;
// Gap between the diff layout control and the syntax toggle.
constexpr double toolbar_gap = 12;

// Opaque white, used for labels and bars drawn on an accent fill.
Color const white{1, 1, 1, 1};

// Content narrower than 420 uses padding 16 instead of 28. Both layout_header and place_tabs pass
// the whole content width here, so they get the same widths. For example, content 400 gives
// padding 16 for every tab.
double tab_width(TextRenderer& text, ScreenEntry const& screen, double content_width)
{
    double const padding = content_width < 420 ? 16 : 28;
    return padded_label_width(text, screen.label, 13, FontWeight::Medium, padding);
}

// Lays the tabs out in a card whose left edge is `left`, vertically centred in the band.
void place_tabs(HeaderLayout& layout, TextRenderer& text, double content_width, double left,
                double band_top, double band_height)
{
    // Centres bar-high tabs in the band. A band of 56 and a bar of 32 give top = band_top + 12.
    double const top = band_top + (band_height - layout.bar_height) / 2;
    double x = left + tab_spacing;
    // Rebuilt so that tabs holds exactly one rectangle per screen table entry, in table order;
    // paint_tabs pairs them by index.
    layout.tabs.clear();
    for (ScreenEntry const& screen : screen_table()) {
        double const width = tab_width(text, screen, content_width);
        layout.tabs.push_back(Rect::from_size(x, top, width, layout.bar_height));
        x += width + tab_spacing;
    }
    // After the loop, x already includes the trailing spacing, so the card's width equals the
    // tabs_width computed in layout_header.
    layout.tabs_card = {left, top, x, top + layout.bar_height};
}

// Right-aligns the syntax toggle `edge` in from `right` and puts the layout control toolbar_gap to
// its left. Both are bar-high and centred in the band.
void place_toolbar(HeaderLayout& layout, double layout_width, double syntax_width, double right,
                   double band_top, double band_height)
{
    double const top = band_top + (band_height - layout.bar_height) / 2;
    // For example, right 1000 and syntax width 70 give syntax_x = 1000 - 20 - 70 = 910.
    double const syntax_x = right - edge - syntax_width;
    layout.syntax_toggle = Rect::from_size(syntax_x, top, syntax_width, layout.bar_height);
    layout.layout_control = Rect::from_size(syntax_x - toolbar_gap - layout_width, top,
                                            layout_width, layout.bar_height);
}

} // namespace

std::string_view screen_label(Screen screen)
{
    // Finds the screen's entry in the screen table and returns a view of its label.
    return screen_entry(screen).label;
}

HeaderLayout layout_header(TextRenderer& text, Rect const& content, bool narrow)
{
    HeaderLayout layout;
    double const width = content.width();
    // A narrow window reserves 44 on the left of the title for the navigation toggle placed below.
    double const navigation_slot = narrow ? 44 : 0;
    // One 13pt medium line plus 14 of padding, but never less than 32.
    layout.bar_height = std::max(line_height(text, 13, FontWeight::Medium) + 14, 32.0);
    // Name line, a gap of 3, then the status line, with 9 above and 9 below the pair.
    double const title_block =
        line_height(text, 15, FontWeight::Bold) + 3 + text.measure("Ag", 11.5).height + 9 + 9;
    // A title row is tall enough for the title block and for a bar with 6 above and below, with a
    // minimum of 56.
    layout.row_height = std::max({title_block, layout.bar_height + 12, 56.0});
    layout.tabs_row_height = std::max(layout.bar_height + 12, 44.0);

    // The layout control is two equal halves, each sized to the wider of its labels plus 24, plus
    // 6 in total. A widest label of 40 gives (40 + 24) * 2 + 6 = 134.
    double const half = std::max(text.measure_weighted("Unified", 12, FontWeight::Medium).width,
                                 text.measure_weighted("Split", 12, FontWeight::Medium).width);
    double const layout_width = (half + 24) * 2 + 6;
    double const syntax_width = text.measure_weighted("Syntax", 12, FontWeight::Medium).width + 24;
    // The left edge of the toolbar when it sits at the right of a title row.
    double const toolbar_left = content.x1 - edge - syntax_width - toolbar_gap - layout_width;

    // Mirrors the stepping in place_tabs: one leading spacing, then each tab's width plus a
    // spacing.
    double tabs_width = tab_spacing;
    for (ScreenEntry const& screen : screen_table())
        tabs_width += tab_width(text, screen, width) + tab_spacing;

    double const title_left = content.x0 + edge + navigation_slot;
    double const top = content.y0;
    // Where the tabs card would start if it shared the first row, 24 to the left of the toolbar.
    double const card_left = toolbar_left - 24 - tabs_width;

    // The toggle is bar-high and square, 12 from the content's left, and centred in the first row.
    // It stays empty on wide windows.
    if (narrow) {
        layout.navigation_toggle =
            Rect::from_size(content.x0 + 12, top + (layout.row_height - layout.bar_height) / 2,
                            layout.bar_height, layout.bar_height);
    }

    // One row when at least 96 is left for the title before 8 of gap to the card. Example: content
    // 0..1200, not narrow, syntax width 70, layout width 134. Then toolbar_left = 1200 - 20 - 70 -
    // 12 - 134 = 964. With tabs 400 wide, card_left = 540, and 540 - 8 - 20 = 512 ≥ 96, so one
    // row.
    if (card_left - 8 - title_left >= 96) {
        layout.rows = 1;
        layout.height = layout.row_height;
        layout.title = {title_left, top, card_left - 8, top + layout.row_height};
        place_tabs(layout, text, width, card_left, top, layout.row_height);
        place_toolbar(layout, layout_width, syntax_width, content.x1, top, layout.row_height);
        return layout;
    }

    double const second_top = top + layout.row_height;
    // Two rows when the title can still share row one with the toolbar, with at least 40 to spare.
    // The tabs then move to a row of tabs_row_height, starting at the content's left inset.
    if (toolbar_left - 12 - title_left >= 40) {
        layout.rows = 2;
        layout.height = layout.row_height + layout.tabs_row_height;
        layout.title = {title_left, top, toolbar_left - 12, top + layout.row_height};
        place_toolbar(layout, layout_width, syntax_width, content.x1, top, layout.row_height);
        place_tabs(layout, text, width, content.x0 + edge, second_top, layout.tabs_row_height);
        return layout;
    }

    // Three rows: the title alone across row one, the tabs in row two, and the toolbar in a third
    // row as tall as a title row.
    layout.rows = 3;
    layout.height = layout.row_height * 2 + layout.tabs_row_height;
    layout.title = {title_left, top, content.x1 - edge, top + layout.row_height};
    place_tabs(layout, text, width, content.x0 + edge, second_top, layout.tabs_row_height);
    place_toolbar(layout, layout_width, syntax_width, content.x1,
                  second_top + layout.tabs_row_height, layout.row_height);
    return layout;
}

std::string status_line_text(ViewState const& state)
{
    // A job whose result has already arrived no longer counts as running, so a status message can
    // show in its place.
    if (state.remote_job.is_running() && !state.remote_job.running->result)
        return zarn_ui::i18n::I18nManager::lookup("git-remote-running");
    if (state.status_message)
        return *state.status_message;
    if (state.status_notice)
        return *state.status_notice;
    // For example, 0 gives "0 pending changes" and 1 gives "1 pending change".
    size_t const count = pending_change_count(state.snapshot);
    return std::to_string(count) + (count == 1 ? " pending change" : " pending changes");
}

void paint_navigation_toggle(PaintContext& paint, Rect const& rect, bool open)
{
    auto& scene = paint.scene;
    auto const& colors = paint.colors();
    Color bars = colors.text_muted;
    // Open draws an accent fill with white bars; closed draws a card surface with muted bars.
    if (open) {
        scene.fill_rounded_rect(rect, 8, colors.accent);
        bars = white;
    } else {
        zarn_ui::surface::card(scene, rect, 8);
    }
    // Three bars 2 high and 6 apart (0..2, 6..8, 12..14) form a group 14 tall. The group is
    // centred vertically and inset 8 from each side.
    double const group_top = rect.y0 + (rect.height() - 14) / 2;
    for (int i = 0; i < 3; ++i) {
        double const y = group_top + i * 6;
        scene.fill_rounded_rect({rect.x0 + 8, y, rect.x1 - 8, y + 2}, 1, bars);
    }
}

namespace {

// Draws the name (with the branch chip when it fits) above the status line, centres the pair
// vertically in the block, and registers the status line as a label that runs no command.
void paint_title_block(PaintContext& paint, Rect const& block, Color status_colour,
                       std::string const& status)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    auto const& snapshot = paint.state.snapshot;
    double const name_height = line_height(text, 15, FontWeight::Bold);
    double const status_height = text.measure("Ag", 11.5).height;
    double const group = name_height + 3 + status_height;
    double const top = block.y0 + (block.height() - group) / 2;
    // Text is given at least 40 of width even when the block is narrower.
    double const room = std::max(block.width(), 40.0);

    // An empty head gives a width of 0, which also keeps chip_fits false.
    double const chip_width =
        snapshot.head.empty()
            ? 0
            : text.measure_weighted(snapshot.head, 14, FontWeight::Medium).width + 12;
    double const name_width = text.measure_weighted(snapshot.name, 15, FontWeight::Bold).width;
    // The chip needs the unelided name plus 8 plus the chip to fit in room. Otherwise only the
    // name is drawn, elided to room.
    bool const chip_fits = chip_width > 0 && name_width + 8 + chip_width <= room;
    std::string const name =
        text.elide_to_width_weighted(snapshot.name, 15, FontWeight::Bold, room);
    text.draw_text_weighted(paint.scene, name, {block.x0, top}, colors.text_primary, 15,
                            FontWeight::Bold);
    if (chip_fits) {
        // Centres the chip on the name's line.
        double const chip_top = top + (name_height - chip_height(text, 14)) / 2;
        text_chip(paint.scene, snapshot.head, {block.x0 + name_width + 8, chip_top}, 14,
                  colors.accent, white);
    }

    double const status_top = top + name_height + 3;
    std::string const shown = text.elide_to_width(status, 11.5, room);
    text.draw_text(paint.scene, shown, {block.x0, status_top}, status_colour, 11.5);
    // The hit rectangle is as wide as the elided text, so only what is drawn is clickable.
    double const shown_width = text.measure(shown, 11.5).width;
    // The full, unelided status is stored in state, not the elided text shown.
    paint.state.status_text = status;
    paint.hits.add(Rect::from_size(block.x0, status_top, shown_width, status_height),
                   Command::simple(CommandId::Nothing),
                   SemanticNode{"git.status", status, Role::Label});
}

// Pairs each tab rectangle with the screen table entry of the same index, stopping at whichever
// list is shorter.
void paint_tabs(PaintContext& paint, HeaderLayout const& layout)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    zarn_ui::surface::card(paint.scene, layout.tabs_card, 9);
    auto const screens = screen_table();
    for (size_t i = 0; i < screens.size() && i < layout.tabs.size(); ++i) {
        Rect const& tab = layout.tabs[i];
        // The current screen's tab gets an accent fill and a white label; the others get muted
        // labels.
        bool const active = paint.state.screen == screens[i].screen;
        if (active)
            paint.scene.fill_rounded_rect(tab, 7, colors.accent);
        std::string_view const label = screens[i].label;
        auto const size = text.measure_weighted(label, 13, FontWeight::Medium);
        text.draw_text_weighted(
            paint.scene, label,
            {tab.x0 + (tab.width() - size.width) / 2, centre_y(tab.y0, tab.height(), size.height)},
            active ? white : colors.text_muted, 13, FontWeight::Medium);
        // Each tab shows its screen when clicked. Its semantic id is built from the entry's word
        // and marks the active tab.
        paint.hits.add(tab, Command::show_screen(screens[i].screen),
                       SemanticNode{"git.screen." + std::string(screens[i].word),
                                    std::string(label), Role::Tab, active});
    }
}

// Centres a 12pt medium label in rect. These are the same size and weight layout_header used to
// size the toolbar controls.
void paint_centred_label(PaintContext& paint, std::string_view label, Rect const& rect,
                         Color colour)
{
    auto& text = paint.text();
    auto const size = text.measure_weighted(label, 12, FontWeight::Medium);
    text.draw_text_weighted(
        paint.scene, label,
        {rect.x0 + (rect.width() - size.width) / 2, centre_y(rect.y0, rect.height(), size.height)},
        colour, 12, FontWeight::Medium);
}

void paint_toolbar(PaintContext& paint, HeaderLayout const& layout)
{
    auto const& colors = paint.colors();
    auto const& settings = paint.state.settings.settings;
    Rect const& control = layout.layout_control;
    zarn_ui::surface::card(paint.scene, control, 9);
    // Splits the control at its midpoint into Unified on the left and Split on the right.
    double const middle = (control.x0 + control.x1) / 2;
    Rect const left{control.x0, control.y0, middle, control.y1};
    Rect const right{middle, control.y0, control.x1, control.y1};
    bool const split = settings.diff_layout == DiffLayout::Split;
    // The selection pill is inset 3 from the control's outer edges and runs right up to the
    // midpoint.
    Rect const selected = split ? Rect{middle, control.y0 + 3, control.x1 - 3, control.y1 - 3}
                                : Rect{control.x0 + 3, control.y0 + 3, middle, control.y1 - 3};
    paint.scene.fill_rounded_rect(selected, 7, colors.accent);
    paint_centred_label(paint, "Unified", left, split ? colors.text_muted : white);
    paint_centred_label(paint, "Split", right, split ? white : colors.text_muted);
    // The whole control is one hit with the toggle command, so clicking either half switches the
    // layout.
    paint.hits.add(control, Command::simple(CommandId::ToggleDiffLayout),
                   SemanticNode{"git.diff-layout", "Diff layout", Role::Button});

    Rect const& syntax = layout.syntax_toggle;
    // The syntax toggle is accent-filled while highlighting is on and a card while it is off, and
    // its semantic node carries that state.
    if (settings.syntax_highlight)
        paint.scene.fill_rounded_rect(syntax, 9, colors.accent);
    else
        zarn_ui::surface::card(paint.scene, syntax, 9);
    paint_centred_label(paint, "Syntax", syntax,
                        settings.syntax_highlight ? white : colors.text_muted);
    paint.hits.add(syntax, Command::simple(CommandId::ToggleSyntax),
                   SemanticNode{"git.syntax-highlight", "Syntax highlighting", Role::Toggle,
                                settings.syntax_highlight});
}

} // namespace

double paint_header(PaintContext& paint, Rect const& content)
{
    auto const& state = paint.state;
    auto const& colors = paint.colors();
    // The window counts as wide according to is_wide for this width and screen; the layout is
    // asked to be narrow exactly when it is not.
    bool const wide = is_wide(content.width(), state.screen);
    HeaderLayout const layout = layout_header(paint.text(), content, !wide);
    Rect const band{content.x0, content.y0, content.x1, content.y0 + layout.height};
    paint.scene.fill_rect(band, colors.panel);
    // Draws a one-unit divider centred half a unit above the band's bottom edge.
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, zarn_ui::surface::edge_on(colors.panel));

    // The rectangle is non-empty only in a narrow layout, so the toggle and its hit exist only
    // there.
    if (!layout.navigation_toggle.is_empty()) {
        bool const open = flap_target_open(state.flap_override, state.flap_default_open, wide);
        paint_navigation_toggle(paint, layout.navigation_toggle, open);
        paint.hits.add(
            layout.navigation_toggle, Command::simple(CommandId::ToggleNavigation),
            SemanticNode{"git.navigation-toggle",
                         open ? "Hide repository navigation" : "Show repository navigation",
                         Role::Button});
    }

    // Computed the same way as in status_line_text, so the colour follows the text that function
    // picks.
    bool const running = state.remote_job.is_running() && !state.remote_job.running->result;
    // The Deleted status colour applies exactly when the shown text is the status message. A
    // running job or a notice keeps the muted colour.
    Color const status_colour = !running && state.status_message
                                    ? colors.status(zarn_ui::tokens::colors::StatusRole::Deleted)
                                    : colors.text_muted;
    paint_title_block(paint, layout.title, status_colour, status_line_text(state));
    paint_tabs(paint, layout);
    paint_toolbar(paint, layout);

    // Records the heights of the layout that was just drawn in the state's metrics.
    paint.state.metrics.header_height = layout.height;
    paint.state.metrics.header_row_height = layout.row_height;
    return layout.height;
}

} // namespace git_client
