#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/font.h"
#include "runtime/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn_ui::scene {
class Scene;
}
namespace zarn_ui::text_render {
class TextRenderer;
}
namespace zarn_ui::tokens::colors {
struct Colors;
}

namespace git_client {

enum class ChangeKind : uint8_t;

// The small drawing helpers every painter of the window shares. Geometry is in logical pixels,
// text sizes in points; colours come from the theme by role.

// 1-pixel strokes with round caps: (x0, y) to (x1, y), and (x, y0) to (x, y1).
void hline(zarn_ui::scene::Scene& scene, double x0, double x1, double y, zarn_ui::Color color);
void vline(zarn_ui::scene::Scene& scene, double x, double y0, double y1, zarn_ui::Color color);

// The background tints of added and removed lines: the added or deleted status colour, faint.
zarn_ui::Color added_tint(zarn_ui::tokens::colors::Colors const& colors);
zarn_ui::Color removed_tint(zarn_ui::tokens::colors::Colors const& colors);

// The colour a change of this kind is shown in.
zarn_ui::Color status_colour(zarn_ui::tokens::colors::Colors const& colors, ChangeKind kind);

// The colour of a commit graph lane.
zarn_ui::Color lane_colour(zarn_ui::tokens::colors::Colors const& colors, size_t lane);

// Which of the six categorical colours a text (a person's e-mail address, say) gets. Stable
// across runs and machines: SipHash-1-3 with zero keys over the bytes and a closing 0xFF byte.
size_t categorical_index(std::string_view text);
zarn_ui::Color categorical_colour(zarn_ui::tokens::colors::Colors const& colors,
                                  std::string_view text);

// The height of a line of interface text at `size` and `weight`.
double line_height(zarn_ui::text_render::TextRenderer& text, double size,
                   zarn_ui::text_render::FontWeight weight);

// The width of a button or chip that fits `label` set at `size` and `weight`, with `padding`
// shared between its two sides.
double padded_label_width(zarn_ui::text_render::TextRenderer& text, std::string_view label,
                          double size, zarn_ui::text_render::FontWeight weight, double padding);

// The height of a chip whose label is set at `size`.
double chip_height(zarn_ui::text_render::TextRenderer& text, double size);

// The y of a line of text of height `line` centred in the band from `top`, `height` high.
double centre_y(double top, double height, double line);

// A pill with `label` centred on `background`, its top-left corner at `origin`. Returns the
// horizontal space it takes, the gap to the next chip included.
double text_chip(zarn_ui::scene::Scene& scene, std::string_view label, zarn_ui::Point origin,
                 double size, zarn_ui::Color background, zarn_ui::Color foreground);

// A card with a title bar holding `title` and a chip with `count`, and a separator under the
// bar. Returns the rectangle left for the card's content.
zarn_ui::Rect section_card(zarn_ui::scene::Scene& scene, zarn_ui::Rect const& rect,
                           std::string_view title, size_t count);

// A round avatar with the initials of `name` in the square of side `size` at `origin`.
void draw_avatar(zarn_ui::scene::Scene& scene, zarn_ui::Point origin, double size,
                 std::string_view name, zarn_ui::Color color);

// `source` in the code face at `size` cut to `width`: unchanged when it fits, else its longest
// prefix that fits with "…" after it, "…" alone when nothing more fits, and the empty text
// for an empty text or a width not above 0.
std::string elide_monospace(zarn_ui::text_render::TextRenderer& text, std::string_view source,
                            double size, double width);

} // namespace git_client
