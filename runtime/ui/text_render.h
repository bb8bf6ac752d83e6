#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/font.h"
#include "runtime/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_ui::scene {
class Scene;
}

namespace zarn_ui::text_render {

// Width of the widest line and total height, in logical pixels. Every line is 1.25 × size high.
struct TextMetrics {
    double width = 0;
    double height = 0;
};

// A place the caret may stand: the byte offset into the text and its x from the text's start.
struct CaretStop {
    size_t byte_offset = 0;
    double x = 0;
};

struct CacheStats {
    uint64_t layouts_shaped = 0;
    uint64_t layout_hits = 0;
    uint64_t elisions_computed = 0;
    uint64_t elision_hits = 0;
    size_t cached_layouts = 0;
};

// Measures, elides and draws text with Pango. Shaped layouts are kept in a cache, so a frame
// that paints the same texts as the last one shapes nothing again. One renderer belongs to one
// thread. Text that is not valid UTF-8 is shown with U+FFFD for the invalid bytes.
class TextRenderer {
  public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(TextRenderer const&) = delete;
    TextRenderer& operator=(TextRenderer const&) = delete;

    static double line_height_for(double size) { return size * 1.25; }

    TextMetrics measure(std::string_view text, double size,
                        std::optional<double> wrap_width = std::nullopt);
    TextMetrics measure_weighted(std::string_view text, double size, FontWeight weight,
                                 std::optional<double> wrap_width = std::nullopt);
    TextMetrics measure_styled(std::string_view text, double size, FontStyle style,
                               std::optional<double> wrap_width = std::nullopt);
    TextMetrics measure_font(std::string_view text, Font const& font,
                             std::optional<double> wrap_width = std::nullopt);

    // Draws with the top-left corner of the first line's box at `origin`.
    void draw_text(scene::Scene& scene, std::string_view text, Point origin, Color color,
                   double size, std::optional<double> wrap_width = std::nullopt);
    void draw_text_weighted(scene::Scene& scene, std::string_view text, Point origin, Color color,
                            double size, FontWeight weight,
                            std::optional<double> wrap_width = std::nullopt);
    void draw_text_styled(scene::Scene& scene, std::string_view text, Point origin, Color color,
                          double size, FontStyle style,
                          std::optional<double> wrap_width = std::nullopt);
    void draw_font(scene::Scene& scene, std::string_view text, Point origin, Color color,
                   Font const& font, std::optional<double> wrap_width = std::nullopt);

    // The text unchanged when it fits in `width`; else its longest prefix (cut between
    // characters, trailing spaces dropped) followed by "…" that fits; "…" alone when nothing
    // else fits; the empty text for an empty text or a width not above 0.
    std::string elide_to_width(std::string_view text, double size, double width);
    std::string elide_to_width_weighted(std::string_view text, double size, FontWeight weight,
                                        double width);
    std::string elide_to_width_styled(std::string_view text, double size, FontStyle style,
                                      double width);
    std::string elide_font(std::string_view text, Font const& font, double width);

    // Every caret position of a one-line text, in text order, from offset 0 to the end.
    std::vector<CaretStop> caret_stops(std::string_view text, Font const& font);

    // Device pixels per logical pixel; glyphs are hinted for it. Changing it empties the cache.
    void set_device_scale(double scale);

    CacheStats stats() const;
    void clear_cache();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zarn_ui::text_render
