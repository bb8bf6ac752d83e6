/*
 * Shared drawing helpers for the client's views. They cover one-unit lines; colours for diff-line
 * tints, file statuses, graph lanes and text-keyed categories; label and chip measurement; rounded
 * section cards with a title and count chip; avatars; and monospace elision with an ellipsis. The
 * helpers measure with the same TextRenderer they draw with, so computed widths match the drawn
 * text.
 */
#include "ui/draw.h"

#include "base/siphash.h"
#include "base/utf8.h"
#include "git/snapshot.h"
#include "runtime/ui/avatar.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace git_client {

namespace {

using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::scene::Scene;
using zarn_ui::text_render::FontStyle;
using zarn_ui::text_render::FontWeight;
using zarn_ui::text_render::TextRenderer;
using zarn_ui::tokens::colors::Colors;
using zarn_ui::tokens::colors::StatusRole;

constexpr double line_width = 1;
// The alpha of the added and removed line tints.
constexpr double line_tint_alpha = 28.0 / 255.0;
// Chip labels are set in the medium weight.
constexpr FontWeight chip_weight = FontWeight::Medium;
constexpr double chip_padding = 12;
constexpr double chip_spacing = 6;

constexpr double card_radius = 10;
constexpr double card_title_bar = 40;
constexpr double card_title_size = 13;
constexpr FontWeight card_title_weight = FontWeight::Semibold;
constexpr double card_title_left = 16;
constexpr double card_count_size = 12;
constexpr double card_count_gap = 8;
constexpr double card_count_lift = 0.72;
constexpr double card_separator_inset = 12;
constexpr double card_separator_lift = 0.35;
constexpr double card_content_top = 48;
constexpr double card_content_bottom = 12;

constexpr std::string_view ellipsis = "…";

} // namespace

void hline(Scene& scene, double x0, double x1, double y, Color color)
{
    scene.line({x0, y}, {x1, y}, color, line_width);
}

void vline(Scene& scene, double x, double y0, double y1, Color color)
{
    scene.line({x, y0}, {x, y1}, color, line_width);
}

Color added_tint(Colors const& colors)
{
    return colors.status(StatusRole::Added).with_alpha(line_tint_alpha);
}

Color removed_tint(Colors const& colors)
{
    return colors.status(StatusRole::Deleted).with_alpha(line_tint_alpha);
}

Color status_colour(Colors const& colors, ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added:
    case ChangeKind::Untracked:
        return colors.status(StatusRole::Added);
    case ChangeKind::Modified:
    case ChangeKind::TypeChanged:
        return colors.status(StatusRole::Modified);
    case ChangeKind::Deleted:
    case ChangeKind::Conflicted:
        return colors.status(StatusRole::Deleted);
    case ChangeKind::Renamed:
        return colors.status(StatusRole::Renamed);
    }
    return colors.status(StatusRole::Modified);
}

// Lane numbers wrap around the palette. With 8 lane colours, lane 10 gets lanes[2].
Color lane_colour(Colors const& colors, size_t lane)
{
    return colors.lanes[lane % colors.lanes.size()];
}

// Hashes the text with a 0xFF byte appended and reduces the hash to one of six indices, so the
// same text always gets the same categorical colour.
size_t categorical_index(std::string_view text)
{
    std::string bytes(text);
    bytes.push_back('\xFF');
    return static_cast<size_t>(siphash13(bytes) % 6);
}

Color categorical_colour(Colors const& colors, std::string_view text)
{
    return colors.categorical(categorical_index(text));
}

// The height of "Ag" at this size and weight serves as the line height.
double line_height(TextRenderer& text, double size, FontWeight weight)
{
    return text.measure_weighted("Ag", size, weight).height;
}

double padded_label_width(TextRenderer& text, std::string_view label, double size,
                          FontWeight weight, double padding)
{
    return text.measure_weighted(label, size, weight).width + padding;
}

double chip_height(TextRenderer& text, double size)
{
    // A chip is the line height plus 2.5, but at least size plus 6. At size 12 with a 14-high
    // line, this gives max(16.5, 18) = 18.
    return std::max(line_height(text, size, chip_weight) + 2.5, size + 6);
}

double centre_y(double top, double height, double line)
{
    return top + (height - line) / 2;
}

// Draws a pill whose corner radius is half its height. The label is inset by half the padding and
// centred vertically. The return adds chip_spacing so callers can advance x straight to the next
// chip.
double text_chip(Scene& scene, std::string_view label, Point origin, double size, Color background,
                 Color foreground)
{
    TextRenderer& text = scene.text();
    double width = padded_label_width(text, label, size, chip_weight, chip_padding);
    double height = chip_height(text, size);
    scene.fill_rounded_rect(Rect::from_size(origin.x, origin.y, width, height), height / 2,
                            background);
    Point label_origin{origin.x + chip_padding / 2,
                       centre_y(origin.y, height, line_height(text, size, chip_weight))};
    text.draw_text_weighted(scene, label, label_origin, foreground, size, chip_weight);
    return width + chip_spacing;
}

// Draws the card, its title in a 40-high bar with the count chip one gap after the title, and a
// separator under the bar. It returns the area from 48 below the top to 12 above the bottom for
// content.
Rect section_card(Scene& scene, Rect const& given, std::string_view title, size_t count)
{
    Rect rect = given.normalized();
    Colors const& colors = scene.theme().colors;
    TextRenderer& text = scene.text();
    zarn_ui::surface::card(scene, rect, card_radius);

    double title_line = line_height(text, card_title_size, card_title_weight);
    Point title_origin{rect.x0 + card_title_left, centre_y(rect.y0, card_title_bar, title_line)};
    text.draw_text_weighted(scene, title, title_origin, colors.text_primary, card_title_size,
                            card_title_weight);

    double title_width = text.measure_weighted(title, card_title_size, card_title_weight).width;
    Point chip_origin{title_origin.x + title_width + card_count_gap,
                      centre_y(rect.y0, card_title_bar, chip_height(text, card_count_size))};
    text_chip(scene, std::to_string(count), chip_origin, card_count_size,
              colors.lift(card_count_lift), colors.text_muted);

    hline(scene, rect.x0 + card_separator_inset, rect.x1 - card_separator_inset,
          rect.y0 + card_title_bar, colors.lift(card_separator_lift));
    return {rect.x0, rect.y0 + card_content_top, rect.x1, rect.y1 - card_content_bottom};
}

void draw_avatar(Scene& scene, Point origin, double size, std::string_view name, Color color)
{
    using zarn_ui::widget::avatar::Avatar;
    Avatar::draw_at(scene, Rect::from_size(origin.x, origin.y, size, size),
                    Avatar::initials_for_name(name), color);
}

std::string elide_monospace(TextRenderer& text, std::string_view source, double size, double width)
{
    // Empty text, or a width that is zero, negative or NaN, gives an empty string. The negated
    // comparison is what catches NaN.
    if (source.empty() || !(width > 0))
        return {};
    auto fits = [&](std::string_view candidate, double room) {
        return text.measure_styled(candidate, size, FontStyle::Monospace).width <= room;
    };
    if (fits(source, width))
        return std::string(source);
    double ellipsis_width = text.measure_styled(ellipsis, size, FontStyle::Monospace).width;
    // When not even the ellipsis fits, the ellipsis alone is returned, even though it is wider
    // than the room.
    if (ellipsis_width > width)
        return std::string(ellipsis);

    // Cut only between whole characters: invalid bytes become U+FFFD first, as they are shown.
    std::string valid = is_valid_utf8(source) ? std::string(source) : to_utf8_lossy(source);
    source = valid;

    // The byte offset after each character; prefix widths only grow, so the longest prefix that
    // fits is found by bisection instead of measuring every prefix.
    std::vector<size_t> ends;
    for (size_t offset = 0; offset < source.size();) {
        char32_t code;
        offset += decode_utf8(source, offset, code);
        ends.push_back(offset);
    }
    double room = width - ellipsis_width;
    size_t low = 0; // characters known to fit
    size_t high = ends.size();
    // Invariant: the first `low` characters fit and no more than `high` can. mid rounds up so each
    // pass shrinks the range. For 10 characters where 6 fit, mid runs 5 (fits), 8 (no), 6 (fits),
    // 7 (no), ending at 6.
    while (low < high) {
        size_t mid = (low + high + 1) / 2;
        if (fits(source.substr(0, ends[mid - 1]), room))
            low = mid;
        else
            high = mid - 1;
    }
    // When no character fits, low is 0 and only the ellipsis remains.
    std::string result(source.substr(0, low == 0 ? 0 : ends[low - 1]));
    result += ellipsis;
    return result;
}

} // namespace git_client
