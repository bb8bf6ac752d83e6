/*
 * Paints a gallery of the UI runtime's widgets and drawing helpers into one window and routes
 * input to its live parts. The constructor sets up four text inputs in distinct states. paint
 * draws a header band and seven titled cards in three columns, and each card fills the rectangle
 * that titled_card returns. Painting also records state that input handling reads: paint_header
 * stores the live button's rectangle and paint_inputs gives each input its rectangle. Event hit
 * tests and accessibility therefore use the geometry of the last painted frame. Pointer events
 * reach every input, while other events reach only focused ones.
 */
#include "runtime/ui/tools/gallery.h"

#include "runtime/ui/avatar.h"
#include "runtime/ui/button.h"
#include "runtime/ui/event.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace zarn_ui::gallery {

using scene::Scene;
using text_render::Font;
using text_render::FontStyle;
using text_render::FontWeight;
using tokens::colors::StatusRole;
using widget::button::Button;
using widget::button::ButtonVariant;
using widget::text_input::InputKind;
using widget::text_input::TextInput;

namespace {

// Used for the space between and around the columns, below the header and above the window's
// bottom edge.
constexpr double column_gap = 20;
// Height of the header band; paint_header centres its two text lines and the live button inside
// it.
constexpr double header_height = 56;

// Every line box is 1.25 × size high, so for example line_height(12) is 15.
double line_height(double size)
{
    return text_render::TextRenderer::line_height_for(size);
}

// A pill with a centred label; returns the width it took plus a small gap.
double chip(Scene& scene, std::string_view label, Point at, double size, Color text,
            Color background)
{
    auto& renderer = scene.text();
    auto font = Font::ui(size, FontWeight::Medium);
    auto metrics = renderer.measure_font(label, font);
    // The height is at least size + 6. For size 12 with a 15 px tall label, max(17.5, 18) gives
    // 18.
    double height = std::max(metrics.height + 2.5, size + 6);
    // This gives 6 px of padding on each side of the label; the 6 added on return leaves a 6 px
    // gap when callers chain chips along x.
    double width = metrics.width + 12;
    // A radius of half the height makes both ends fully round.
    scene.fill_rounded_rect(Rect::from_size(at.x, at.y, width, height), height / 2, background);
    renderer.draw_font(scene, label, {at.x + 6, at.y + (height - metrics.height) / 2}, text, font);
    return width + 6;
}

// A card with a title bar and a count chip; returns the content rectangle below the bar.
Rect titled_card(Scene& scene, Rect card, std::string_view title, int count)
{
    auto const& colors = scene.theme().colors;
    surface::card(scene, card, 10);
    auto& text = scene.text();
    auto title_font = Font::ui(13, FontWeight::Semibold);
    auto metrics = text.measure_font(title, title_font);
    // The title bar is 40 px tall; the title is centred vertically in it.
    text.draw_font(scene, title, {card.x0 + 16, card.y0 + (40 - metrics.height) / 2},
                   colors.text_primary, title_font);
    // This repeats chip's height rule for size 12 without measuring: max(15 + 2.5, 18) = 18, so
    // the count chip sits (40 − 18) / 2 = 11 below the card top.
    double chip_height = std::max(line_height(12) + 2.5, 12.0 + 6);
    chip(scene, std::to_string(count),
         {card.x0 + 16 + metrics.width + 8, card.y0 + (40 - chip_height) / 2}, 12,
         colors.text_primary, colors.lift(0.72));
    // The divider sits just under the 40 px bar; the half-pixel y centres the 1 px line on a pixel
    // row.
    scene.line({card.x0 + 12, card.y0 + 40.5}, {card.x1 - 12, card.y0 + 40.5}, colors.lift(0.35),
               1);
    // Content starts 8 px below the bar and ends 12 px above the card's bottom. It keeps the
    // card's full width, and callers indent by 16 themselves.
    return {card.x0, card.y0 + 48, card.x1, card.y1 - 12};
}

// Colours for the token kinds in paint_text's code line: 1 for "fn", 2 for the string, 3 for the
// comment, 4 for "f32". Kind 0 and any other value give primary text.
Color token_colour(theme::Theme const& theme, int kind)
{
    auto const& c = theme.colors;
    switch (kind) {
    case 1:
        return c.lanes[3];
    case 2:
        return c.status(StatusRole::Added);
    case 3:
        return c.text_muted;
    case 4:
        return c.lanes[2];
    default:
        return c.text_primary;
    }
}

} // namespace

// The four inputs are shown in this order, and paint_inputs gives them captions by index, so there
// must be no more than four.
GalleryApplication::GalleryApplication()
{
    m_inputs.push_back(TextInput::local("Commit message", 13)
                           .with_id("gallery.empty")
                           .with_placeholder("Summary of changes…"));
    m_inputs.push_back(TextInput::local("New branch name", 12.5)
                           .with_id("gallery.focused")
                           .with_kind(InputKind::Name));
    // back() is the input just pushed, so each setter changes only that input.
    m_inputs.back().set_text("feature/blur-pass");
    m_inputs.back().set_focused(true);
    m_inputs.push_back(TextInput::local("Commit message", 13).with_id("gallery.selection"));
    m_inputs.back().set_text("Flush the blur pass before presenting");
    m_inputs.back().set_selection(10, 19);
    m_inputs.push_back(TextInput::local("Repository path", 14)
                           .with_id("gallery.scrolled")
                           .with_kind(InputKind::Path));
    m_inputs.back().set_text(
        "/var/workspace/renderer/src/render/shaders/gaussian_blur_horizontal.wgsl");
    // paint_flap reads this value through reveal() and slide().
    m_flap.value = 0.6;
}

// Only stores the rectangle. Returns true when it differs from the previous one, so a repeated
// layout with the same size reports no change.
bool GalleryApplication::layout(Rect const& rect)
{
    bool changed = rect != m_rect;
    m_rect = rect;
    return changed;
}

bool GalleryApplication::frame_request()
{
    // The gallery asks for another frame when any input asks for one.
    return std::any_of(m_inputs.begin(), m_inputs.end(),
                       [](TextInput const& input) { return input.wants_frame(); });
}

// Children are the inputs and then the live button. The button's rectangle is whatever the last
// paint_header recorded.
a11y::AccessNode GalleryApplication::accessibility()
{
    std::vector<a11y::AccessNode> children;
    for (auto const& input : m_inputs)
        children.push_back(input.accessibility());
    children.push_back(a11y::AccessNode(a11y::Role::Button, "gallery.live-button", "Press me")
                           .with_rect(m_live_button));
    return a11y::AccessNode(a11y::Role::Window, "gallery", "Runtime gallery")
        .with_rect(m_rect)
        .with_children(children);
}

bool GalleryApplication::event(event::Event const& e)
{
    using Kind = event::Event::Kind;
    bool handled = false;
    // Pointer events go to every input whether focused or not. The hover flag is tested against
    // the button rectangle from the last paint.
    if (e.is_pointer()) {
        Point p = e.logical_position();
        m_live_hovered = m_live_button.contains(p);
        for (auto& input : m_inputs)
            handled = input.handle_event(e).consumed || handled;
        // A primary release counts a press if it is over the live button, focuses only the input
        // under the pointer, and is always reported as handled.
        if (e.kind == Kind::PointerUp && e.button == event::PointerButton::Primary) {
            if (m_live_hovered)
                ++m_presses;
            for (auto& input : m_inputs)
                input.set_focused(input.rect().contains(p));
            handled = true;
        }
        return handled;
    }
    // Escape drops focus from every input before any input can see the key.
    if (e.kind == Kind::KeyDown && e.key == event::Key::Escape) {
        for (auto& input : m_inputs)
            input.set_focused(false);
        return true;
    }
    // Any other event reaches only focused inputs, and the same || order lets each of them see it.
    for (auto& input : m_inputs) {
        if (input.is_focused())
            handled = input.handle_event(e).consumed || handled;
    }
    return handled;
}

void GalleryApplication::paint(Scene& scene)
{
    // The header runs first because it records the live button rectangle.
    paint_header(scene);
    double top = m_rect.y0 + header_height + column_gap;
    // Three columns share the width left after four gaps. For a 1000 px wide window each column is
    // (1000 − 80) / 3 ≈ 306.7 px, and column(1) starts 20 + 326.7 px from the left.
    double column_width = (m_rect.width() - 4 * column_gap) / 3;
    auto column = [&](int i) { return m_rect.x0 + column_gap + i * (column_width + column_gap); };
    double bottom = m_rect.y1 - column_gap;

    // Cards above the last in a column have fixed heights and are 20 px apart, for example 272 +
    // 20 = 292 and 292 + 258 + 20 = 570. The last card in each column stretches down to bottom.
    paint_buttons(scene, Rect::from_size(column(0), top, column_width, 272));
    paint_inputs(scene, Rect::from_size(column(0), top + 292, column_width, 258));
    paint_flap(scene, {column(0), top + 570, column(0) + column_width, bottom});
    paint_text(scene, Rect::from_size(column(1), top, column_width, 420));
    paint_people(scene, {column(1), top + 440, column(1) + column_width, bottom});
    paint_colours(scene, Rect::from_size(column(2), top, column_width, 330));
    paint_drawing(scene, {column(2), top + 350, column(2) + column_width, bottom});
}

void GalleryApplication::paint_header(Scene& scene)
{
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    Rect band{m_rect.x0, m_rect.y0, m_rect.x1, m_rect.y0 + header_height};
    scene.fill_rect(band, colors.panel);
    // A 1 px edge along the band's bottom separates it from the content.
    scene.fill_rect({band.x0, band.y1 - 1, band.x1, band.y1}, surface::edge_on(colors.panel));

    double x = band.x0 + 20;
    auto title_font = Font::ui(15, FontWeight::Bold);
    // The title line, a 3 px gap and the subtitle line: 18.75 + 3 + 14.375 = 36.125 px. This puts
    // y about (56 − 36.125) / 2 ≈ 9.9 px below the band top.
    double group = line_height(15) + 3 + line_height(11.5);
    double y = band.y0 + (header_height - group) / 2;
    text.draw_font(scene, "Runtime gallery", {x, y}, colors.text_primary, title_font);
    // The title width places the theme chip 8 px to its right.
    double title_width = text.measure_font("Runtime gallery", title_font).width;
    // Chip height at size 14 is max(17.5 + 2.5, 20) = 20. Offsetting by (18.75 − 20) / 2 centres
    // it on the title line.
    double chip_height = std::max(line_height(14) + 2.5, 14.0 + 6);
    chip(scene, scene.theme().name(),
         {x + title_width + 8, y + (line_height(15) - chip_height) / 2}, 14, Color::white(),
         colors.accent);
    text.draw_text(scene,
                   "Every widget and drawing helper, in the " + std::string(scene.theme().name()) +
                       " theme",
                   {x, y + line_height(15) + 3}, colors.text_muted, 11.5);

    // The same Button fields that paint_buttons sets by name, in order. The 110 × 30 button sits
    // 20 px from the right edge, and 13 px from the top centres it in the 56 px band.
    Button live{"Press me",
                Rect::from_size(band.x1 - 20 - 110, band.y0 + 13, 110, 30),
                6,
                m_live_hovered,
                false,
                12,
                FontWeight::Medium,
                ButtonVariant::Primary};
    Button::paint(scene, live);
    // event and accessibility read this rectangle until the next paint.
    m_live_button = live.rect;
}

void GalleryApplication::paint_buttons(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Buttons", 15);
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    static constexpr std::array<std::pair<char const*, ButtonVariant>, 5> variants = {{
        {"Quiet", ButtonVariant::Quiet},
        {"Primary", ButtonVariant::Primary},
        {"Danger", ButtonVariant::Destructive},
        {"Text", ButtonVariant::Text},
        {"Warning", ButtonVariant::QuietDestructive},
    }};
    static constexpr std::array<char const*, 3> states = {"Normal", "Hovered", "Disabled"};
    double label_width = 76;
    // Three button columns share what is left after 16 px padding on each side, a 76 px label
    // column and two 8 px gaps.
    double button_width = (content.width() - 32 - label_width - 2 * 8) / 3;
    double y = content.y0;
    for (size_t s = 0; s < states.size(); ++s)
        text.draw_text(scene, states[s],
                       {content.x0 + 16 + label_width + s * (button_width + 8), y},
                       colors.text_muted, 11);
    y += 20;
    for (auto const& [name, variant] : variants) {
        // The variant name is centred vertically in the 28 px row.
        text.draw_text_weighted(scene, name, {content.x0 + 16, y + (28 - line_height(12)) / 2},
                                colors.text_secondary, 12, FontWeight::Medium);
        for (size_t s = 0; s < states.size(); ++s) {
            Button button;
            // Both destructive variants get the "Discard" label; the rest show "Stage hunk".
            bool destroys =
                variant == ButtonVariant::Destructive || variant == ButtonVariant::QuietDestructive;
            button.label = destroys ? "Discard" : "Stage hunk";
            button.rect = Rect::from_size(content.x0 + 16 + label_width + s * (button_width + 8), y,
                                          button_width, 28);
            button.corner_radius = 6;
            // The state index picks the look: 0 plain, 1 hovered, 2 disabled, matching the header
            // labels above.
            button.hovered = s == 1;
            button.disabled = s == 2;
            button.label_size = 11.5;
            button.weight = FontWeight::Medium;
            button.variant = variant;
            Button::paint(scene, button);
        }
        y += 40;
    }
}

void GalleryApplication::paint_inputs(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Text inputs", static_cast<int>(m_inputs.size()));
    auto const& colors = scene.theme().colors;
    static constexpr std::array<char const*, 4> captions = {
        "Empty, with placeholder", "Focused", "With selection", "Scrolled to the caret"};
    double y = content.y0;
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        scene.text().draw_text(scene, captions[i], {content.x0 + 16, y}, colors.text_muted, 11);
        Rect input = Rect::from_size(content.x0 + 16, y + 16, content.width() - 32, 34);
        // Layout is applied while painting, so the input rectangles that event hit-tests are those
        // of the last frame.
        m_inputs[i].apply_layout_external(input);
        m_inputs[i].draw(scene);
        // Each input takes 50 px: a 16 px caption row and a 34 px field.
        y += 50;
    }
}

void GalleryApplication::paint_flap(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Flap", 1);
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    Rect area{content.x0 + 16, content.y0, content.x1 - 16, content.y1};
    // The rounded clip hides the part of the flap that slides out past the area's left edge.
    scene.push_rounded_clip(area, 8);
    scene.fill_rect(area, colors.window_background);
    // Content lines start 150 px in, past the 140 px flap, so they stay visible beside it and dim
    // under the scrim.
    for (int row = 0; row < 4; ++row)
        text.draw_text(scene, "Content line " + std::to_string(row + 1),
                       {area.x0 + 150, area.y0 + 10 + row * 20}, colors.text_primary, 12);
    double flap_width = 140;
    // The scrim darkens with reveal(); at reveal 1 its alpha is 0.86 × 0.35 ≈ 0.30.
    scene.fill_rect(area, Color::black().with_alpha(0.86 * 0.35 * m_flap.reveal()));
    // slide 0 puts the flap fully left of the area at x0 − 140 and slide 1 puts it at x0. For
    // example, slide 0.6 gives x0 − 56.
    double left = area.x0 - (1 - m_flap.slide()) * flap_width;
    Rect flap{left, area.y0, left + flap_width, area.y1};
    scene.fill_rect(flap, colors.panel);
    scene.fill_rect({flap.x1 - 1, flap.y0, flap.x1, flap.y1}, surface::edge_on(colors.panel));
    text.draw_text_weighted(scene, "Navigation", {flap.x0 + 12, flap.y0 + 10}, colors.text_primary,
                            12, FontWeight::Semibold);
    // The percentage is truncated, so a slide of 0.599 reads 59%.
    text.draw_text(scene, "slide " + std::to_string(static_cast<int>(m_flap.slide() * 100)) + "%",
                   {flap.x0 + 12, flap.y0 + 30}, colors.text_muted, 11);
    // The clip is popped before stroking so the border is not cut by it.
    scene.pop_clip();
    // The half-pixel inset and radius 7.5 keep the 1 px stroke inside the area and following the
    // radius-8 clip.
    scene.stroke_rounded_rect(area.inset(0.5, 0.5), 7.5, surface::edge_on(colors.panel), 1);
}

void GalleryApplication::paint_text(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Text", 9);
    auto const& theme = scene.theme();
    auto const& colors = theme.colors;
    auto& text = scene.text();
    double x = content.x0 + 16;
    double y = content.y0;
    static constexpr std::array<std::pair<char const*, FontWeight>, 4> weights = {{
        {"Regular", FontWeight::Regular},
        {"Medium", FontWeight::Medium},
        {"Semibold", FontWeight::Semibold},
        {"Bold", FontWeight::Bold},
    }};
    for (auto const& [name, weight] : weights) {
        text.draw_text_weighted(scene, std::string("Inter 13 ") + name + " — Commit staged changes",
                                {x, y}, colors.text_primary, 13, weight);
        y += 21;
    }
    y += 4;
    // A line of code in coloured tokens, advancing by each token's width.
    static constexpr std::array<std::pair<char const*, int>, 9> tokens = {{{"fn", 1},
                                                                           {" blur", 0},
                                                                           {"(", 0},
                                                                           {"radius", 0},
                                                                           {": ", 0},
                                                                           {"f32", 4},
                                                                           {") -> ", 0},
                                                                           {"\"pass\"", 2},
                                                                           {" // two taps", 3}}};
    // Each token starts where the previous one ended, measured at the same size and style. Gaps
    // between tokens come only from spaces inside the tokens.
    double tx = x;
    for (auto const& [token, kind] : tokens) {
        text.draw_text_styled(scene, token, {tx, y}, token_colour(theme, kind), 12.5,
                              FontStyle::Monospace);
        tx += text.measure_styled(token, 12.5, FontStyle::Monospace).width;
    }
    y += 20;
    for (auto weight : {FontWeight::Regular, FontWeight::Bold}) {
        text.draw_font(scene,
                       weight == FontWeight::Regular ? "JetBrains Mono 12.5 regular 0123456789"
                                                     : "JetBrains Mono 12.5 bold {}[]<>",
                       {x, y}, colors.text_secondary, Font::monospace(12.5, weight));
        y += 18;
    }
    y += 6;
    double sx = x;
    for (double size : {11.0, 12.5, 15.0, 20.0, 24.0}) {
        // The integer division drops fractions, so 12.5 becomes 125 / 10 = 12 and the label reads
        // "Ag 12".
        std::string label = "Ag " + std::to_string(static_cast<int>(size * 10) / 10);
        // The top is set so every sample's line box ends at y + 30; at size 24 the box is 30 tall
        // and starts at y.
        text.draw_text(scene, label, {sx, y + 30 - line_height(size)}, colors.text_primary, size);
        sx += text.measure(label, size).width + 14;
    }
    y += 40;

    text.draw_text(scene, "Elided to 220 px", {x, y}, colors.text_muted, 11);
    y += 16;
    std::string summary =
        "Flush the blur pass before presenting the swap chain image to the compositor";
    // The tinted box shows the 220 px limit, and the red line drawn after the text marks its right
    // edge.
    scene.fill_rect({x, y, x + 220, y + line_height(13)}, colors.lift(0.35));
    text.draw_text_weighted(scene,
                            text.elide_to_width_weighted(summary, 13, FontWeight::Medium, 220),
                            {x, y}, colors.text_primary, 13, FontWeight::Medium);
    scene.line({x + 220.5, y - 3}, {x + 220.5, y + line_height(13) + 3},
               colors.status(StatusRole::Deleted), 1);
    y += 28;

    text.draw_text(scene, "Wrapped to the card", {x, y}, colors.text_muted, 11);
    y += 16;
    std::string body = "The blur pass wrote into the same texture it sampled from, so on some "
                       "drivers the second tap "
                       "read half-finished pixels. Presenting now waits for the pass to finish.";
    // The paragraph wraps at the content width less the 16 px padding on each side.
    double wrap = content.width() - 32;
    text.draw_text(scene, body, {x, y}, colors.text_secondary, 13, wrap);
}

void GalleryApplication::paint_people(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Avatars and chips", 11);
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    // The names include lower case, a single word, an accented letter, an empty name and a middle
    // initial.
    static constexpr std::array<char const*, 6> people = {
        "Ada Lovelace", "grace hopper", "Linus", "Émile Zola", "", "Margaret H. Hamilton"};
    double x = content.x0 + 16;
    double y = content.y0;
    for (size_t i = 0; i < people.size(); ++i) {
        // 32 px avatars placed 42 px apart, each with the categorical colour for its index.
        Rect square = Rect::from_size(x + i * 42, y, 32, 32);
        widget::avatar::Avatar::draw_at(scene, square,
                                        widget::avatar::Avatar::initials_for_name(people[i]),
                                        colors.categorical(i));
    }
    y += 44;
    widget::avatar::Avatar::draw_at(scene, Rect::from_size(x, y, 22, 22),
                                    widget::avatar::Avatar::initials_for_name("Ada Lovelace"),
                                    colors.categorical(0));
    // The address line is elided to the content width minus 70 px.
    text.draw_text(
        scene,
        text.elide_to_width("Ada Lovelace <ada@analytical.engine>", 11.5, content.width() - 70),
        {x + 22 + 8, y + (22 - line_height(11.5)) / 2}, colors.text_muted, 11.5);
    y += 36;
    double cx = x;
    // Each chip returns its width plus gap, so cx moves past it for the next chip.
    cx += chip(scene, "HEAD", {cx, y}, 12, Color::white(), colors.accent);
    cx += chip(scene, "main", {cx, y}, 12, colors.text_primary, colors.chip);
    cx += chip(scene, "origin/main", {cx, y}, 12, Color::white(),
               colors.status(StatusRole::Added).with_alpha(60 / 255.0));
    cx += chip(scene, "v1.2.0", {cx, y}, 12, colors.window_background,
               colors.status(StatusRole::Modified).with_alpha(220 / 255.0));
    // The last chip uses size 10; its returned width is not needed.
    chip(scene, "12", {cx, y}, 10, colors.text_primary, colors.lift(0.72));
    y += 36;
    cx = x;
    static constexpr std::array<std::pair<char const*, StatusRole>, 4> letters = {{
        {"A", StatusRole::Added},
        {"M", StatusRole::Modified},
        {"D", StatusRole::Deleted},
        {"R", StatusRole::Renamed},
    }};
    // Four 22 px status tiles, 30 px apart, each with its letter centred by its measured size.
    for (auto const& [letter, role] : letters) {
        Rect tile = Rect::from_size(cx, y, 22, 22);
        surface::card(scene, tile, 4, colors.lift(0.72));
        auto metrics = text.measure_styled(letter, 12, FontStyle::Monospace);
        text.draw_text_styled(
            scene, letter,
            {tile.x0 + (22 - metrics.width) / 2, tile.y0 + (22 - metrics.height) / 2},
            colors.status(role), 12, FontStyle::Monospace);
        cx += 30;
    }
}

void GalleryApplication::paint_colours(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Colours", 26);
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    double x = content.x0 + 16;
    double y = content.y0;
    double swatch = 30;

    // The palette may be any iterable of colours. Each call draws a caption and 30 × 22 swatches 6
    // px apart, then moves the captured y down 48 px so rows stack.
    auto row = [&](std::string_view caption, auto const& palette) {
        text.draw_text(scene, caption, {x, y}, colors.text_muted, 11);
        double sx = x;
        for (auto const& colour : palette) {
            Rect r = Rect::from_size(sx, y + 16, swatch, 22);
            scene.fill_rounded_rect(r, 5, colour);
            // The half-pixel inset and radius 4.5 keep the 1 px outline inside the radius-5
            // swatch.
            scene.stroke_rounded_rect(r.inset(0.5, 0.5), 4.5,
                                      surface::edge_on(colors.panel).with_alpha(0.6), 1);
            sx += swatch + 6;
        }
        y += 48;
    };
    row("Surfaces and text",
        std::array<Color, 8>{colors.window_background, colors.panel, colors.chip, colors.divider,
                             colors.text_primary, colors.text_secondary, colors.text_muted,
                             colors.accent});
    row("Status: added, modified, deleted, renamed", colors.status_set);
    row("Lanes", colors.lanes);
    row("Categorical", colors.categorical_set);
    std::array<Color, 5> lifts{};
    // Five lift amounts, shown in the order named in the caption.
    for (size_t i = 0; i < lifts.size(); ++i)
        lifts[i] = colors.lift(std::array<double, 5>{0.2, 0.35, 0.5, 0.72, 1.0}[i]);
    row("Lift 0.2, 0.35, 0.5, 0.72, 1", lifts);
    text.draw_text(scene, "Primary text on the panel and window background", {x, y},
                   colors.text_primary, 12);
}

void GalleryApplication::paint_drawing(Scene& scene, Rect card)
{
    Rect content = titled_card(scene, card, "Drawing", 8);
    auto const& colors = scene.theme().colors;
    double x = content.x0 + 16;
    double y = content.y0 + 4;

    // A small commit graph: straight edges, curves, plain and merge nodes.
    auto lane = [&](int i) { return x + 9 + 18 * i; };
    // Lanes are 18 px apart and rows 26 px apart.
    auto row = [&](int i) { return y + 10 + 26 * i; };
    // Lane 0 runs straight from row 0 to row 4.
    scene.line({lane(0), row(0)}, {lane(0), row(4)}, colors.lanes[0], 2);
    // Control points 13 px below the start and 13 px above the end make each curve leave and
    // arrive vertically.
    scene.bezier({lane(0), row(0)}, {lane(0), row(0) + 13}, {lane(1), row(1) - 13},
                 {lane(1), row(1)}, colors.lanes[1], 2);
    scene.line({lane(1), row(1)}, {lane(1), row(2)}, colors.lanes[1], 2);
    scene.bezier({lane(1), row(2)}, {lane(1), row(2) + 13}, {lane(0), row(3) - 13},
                 {lane(0), row(3)}, colors.lanes[1], 2);
    scene.bezier({lane(0), row(1)}, {lane(0), row(1) + 13}, {lane(2), row(2) - 13},
                 {lane(2), row(2)}, colors.lanes[2], 2);
    for (int i = 0; i < 5; ++i) {
        // The row 1 node sits on lane 1 and the row 2 node on lane 2; the rest sit on lane 0.
        double lx = i == 1 ? lane(1) : i == 2 ? lane(2) : lane(0);
        // The row 0 node is larger, and a panel-coloured dot in its centre turns it into a ring.
        scene.fill_circle({lx, row(i)}, i == 0 ? 6.5 : 5,
                          colors.lanes[i == 1   ? 1
                                       : i == 2 ? 2
                                                : 0]);
        if (i == 0)
            scene.fill_circle({lx, row(i)}, 2, colors.panel);
    }

    double sx = x + 90;
    // Rounded rectangles: corners given in reverse order, and a radius larger than the shape.
    scene.fill_rounded_rect({sx + 80, y + 30, sx, y}, 8, colors.accent);
    scene.fill_rounded_rect({sx + 96, y, sx + 176, y + 30}, 100, colors.status(StatusRole::Added));
    scene.stroke_rounded_rect({sx + 192, y + 0.5, sx + 250, y + 29.5}, 6, colors.text_muted, 1);
    // A clip layer: a circle cut by a rectangle.
    Rect clip = Rect::from_size(sx, y + 44, 60, 40);
    scene.push_clip(clip);
    // The circle is centred on the clip's bottom-right corner, so only a quarter of it inside the
    // 60 × 40 clip is drawn.
    scene.fill_circle({sx + 60, y + 84}, 36, colors.status(StatusRole::Renamed));
    scene.pop_clip();
    // The outline is drawn after the clip is popped, so it is not cut.
    scene.stroke_rect(clip.inset(0.5, 0.5), colors.divider, 1);
    // A filled path and round-capped strokes of growing width.
    scene::Path triangle;
    triangle.move_to({sx + 80, y + 84})
        .line_to({sx + 110, y + 44})
        .line_to({sx + 140, y + 84})
        .close();
    scene.fill_path(triangle, colors.status(StatusRole::Modified));
    // Four parallel strokes 22 px apart with widths 1 to 4.
    for (int i = 0; i < 4; ++i)
        scene.line({sx + 160 + i * 22, y + 48}, {sx + 172 + i * 22, y + 80}, colors.text_primary,
                   1 + i);
    // Translucent layering.
    scene.fill_rect(Rect::from_size(sx, y + 100, 120, 34),
                    colors.status(StatusRole::Deleted).with_alpha(28 / 255.0));
    // The two tints overlap by 60 px, where both alphas stack.
    scene.fill_rect(Rect::from_size(sx + 60, y + 100, 120, 34),
                    colors.status(StatusRole::Added).with_alpha(28 / 255.0));
}

} // namespace zarn_ui::gallery
