/*
 * Shapes, measures, draws and elides text with Pango on Cairo. Impl holds one Pango context, font
 * descriptions keyed by quantised size, weight level and style, and two least-recently-used
 * caches: shaped layouts keyed by text, font and wrap width, and elided strings keyed by text,
 * font and target width. Every measure, draw, elide and caret-stop call goes through Impl::shaped,
 * so a repeated text reuses one layout, and hit and miss counters feed stats. Changing the device
 * scale sets the context matrix and empties both caches, because their layouts were shaped at the
 * old scale.
 */
#include "runtime/ui/text_render.h"

#include "base/c_handle.h"
#include "base/utf8.h"
#include "runtime/ui/scene.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <tuple>
#include <unordered_map>

namespace zarn_ui::text_render {

namespace {

// Pango family lists: the first family is preferred, the next is the fallback.
constexpr char const* ui_families = "Inter, DejaVu Sans";
constexpr char const* monospace_families = "JetBrains Mono, DejaVu Sans Mono";
// A single character that takes several bytes in UTF-8.
constexpr std::string_view ellipsis = "…";
// Enough for several screens of distinct texts; a busy frame uses a few hundred.
constexpr size_t layout_capacity = 4096;
// Bounds the number of cached elision results, which are keyed separately from layouts.
constexpr size_t elision_capacity = 4096;

using ContextPtr = git_client::CHandle<PangoContext, g_object_unref>;
using FontOptionsPtr = git_client::CHandle<cairo_font_options_t, cairo_font_options_destroy>;
using FontDescriptionPtr = git_client::CHandle<PangoFontDescription, pango_font_description_free>;
using AttrListPtr = git_client::CHandle<PangoAttrList, pango_attr_list_unref>;

void unref_layout(PangoLayout* layout)
{
    g_object_unref(layout);
}
using LayoutPtr = git_client::CHandle<PangoLayout, unref_layout>;

// A weight past the strongest one is drawn as the strongest.
int weight_level(FontWeight weight)
{
    // cache_key and the description key both use this, so such weights share entries with Bold.
    return std::min(static_cast<int>(weight), static_cast<int>(FontWeight::Bold));
}

PangoWeight pango_weight(FontWeight weight)
{
    // Bold, and any value not listed, falls through to bold.
    switch (weight) {
    case FontWeight::Regular:
        return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
        break;
    }
    return PANGO_WEIGHT_BOLD;
}

// Sizes and widths enter cache keys in 1/64 pixel steps, fine enough to tell any two real
// sizes apart.
int32_t quantise(double value)
{
    // For example, 13 px gives 832 and 13.01 px gives lround(832.64) = 833, so the two get
    // different keys.
    return static_cast<int32_t>(std::lround(value * 64));
}

std::string cache_key(std::string_view text, Font const& font, std::optional<double> extra)
{
    // The key is the text bytes, a NUL, then four raw int32 values. The tail always has the same
    // length, so the key splits back unambiguously even when the text contains NUL.
    std::string key;
    key.reserve(text.size() + 16);
    key.append(text);
    key.push_back('\0');
    int32_t numbers[4] = {quantise(font.size), weight_level(font.weight),
                          static_cast<int32_t>(font.style), extra ? quantise(*extra) : -1};
    key.append(reinterpret_cast<char const*>(numbers), sizeof numbers);
    return key;
}

// A least-recently-used map from keys to values.
template<typename Value> class LruCache {
  public:
    explicit LruCache(size_t capacity) : m_capacity(capacity) {}

    // A hit moves its node to the front, the most-recently-used end. The returned pointer stays
    // valid until that entry is evicted or the cache is cleared, since list nodes never move.
    Value* find(std::string const& key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return &it->second->second;
    }

    // Each shown caller inserts only after find has missed. The newest entry goes in front and the
    // least recently used entries are dropped from the back beyond capacity.
    Value& insert(std::string key, Value value)
    {
        m_order.emplace_front(std::move(key), std::move(value));
        m_index[m_order.front().first] = m_order.begin();
        while (m_order.size() > m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        // The new entry is at the front, so it survives this eviction pass even at capacity 1.
        return m_order.front().second;
    }

    size_t size() const { return m_order.size(); }
    void clear()
    {
        m_index.clear();
        m_order.clear();
    }

  private:
    size_t m_capacity;
    // Front is most recently used. splice in find reorders nodes without invalidating the
    // iterators held by m_index.
    std::list<std::pair<std::string, Value>> m_order;
    // Maps each key to its node in m_order for constant-time lookup.
    std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator>
        m_index;
};

struct ShapedText {
    // The layout together with the size measured when it was shaped.
    LayoutPtr layout;
    TextMetrics metrics;
};

} // namespace

struct TextRenderer::Impl {
    ContextPtr context;
    // The current device scale. set_device_scale compares against it to skip redundant changes.
    double scale = 1;
    // Never evicted: there is one entry per distinct quantised size, weight level and style. Map
    // nodes are stable, so returned pointers stay valid.
    std::map<std::tuple<int32_t, int, int>, FontDescriptionPtr> descriptions;
    LruCache<ShapedText> layouts{layout_capacity};
    LruCache<std::string> elisions{elision_capacity};
    CacheStats stats;

    Impl()
    {
        // The process-wide font map is shared by every renderer of the thread, so fonts load once.
        PangoFontMap* font_map = pango_cairo_font_map_get_default();
        // The renderer owns its context, created from the shared font map.
        context.reset(pango_font_map_create_context(font_map));
        // Explicit options make the output the same on every machine and in every run.
        FontOptionsPtr options(cairo_font_options_create());
        cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_subpixel_order(options.get(), CAIRO_SUBPIXEL_ORDER_DEFAULT);
        pango_cairo_context_set_font_options(context.get(), options.get());
        // 96 DPI matches one logical pixel per CSS-style pixel. Sizes are set as absolute pixels
        // anyway.
        pango_cairo_context_set_resolution(context.get(), 96);
        pango_context_set_language(context.get(), pango_language_from_string("en"));
        // Fixes English shaping rules and a left-to-right base direction instead of taking them
        // from the environment.
        pango_context_set_base_dir(context.get(), PANGO_DIRECTION_LTR);
    }

    PangoFontDescription const* description(Font const& font)
    {
        // The key uses the unclamped size, while the description clamps it below.
        auto key = std::make_tuple(quantise(font.size), weight_level(font.weight),
                                   static_cast<int>(font.style));
        auto it = descriptions.find(key);
        if (it != descriptions.end())
            return it->second.get();
        FontDescriptionPtr description(pango_font_description_from_string(
            font.style == FontStyle::Monospace ? monospace_families : ui_families));
        // Sizes are logical pixels, not points.
        pango_font_description_set_absolute_size(description.get(),
                                                 std::max(font.size, 0.5) * PANGO_SCALE);
        pango_font_description_set_weight(description.get(), pango_weight(font.weight));
        return descriptions.emplace(key, std::move(description)).first->second.get();
    }

    ShapedText& shaped(std::string_view text, Font const& font, std::optional<double> wrap_width)
    {
        std::string key = cache_key(text, font, wrap_width);
        // The returned reference points into the cache. Callers use it before anything else is
        // inserted, which could evict it.
        if (auto* hit = layouts.find(key)) {
            ++stats.layout_hits;
            return *hit;
        }
        ++stats.layouts_shaped;

        // valid is declared here so the view rebound to it stays alive until Pango copies the
        // text.
        std::string valid;
        if (!git_client::is_valid_utf8(text)) {
            valid = git_client::to_utf8_lossy(text);
            text = valid;
        }
        LayoutPtr layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), description(font));
        // Every line is 1.25 × size high whatever the face's own metrics say, so rows line up
        // across faces and fallback fonts.
        AttrListPtr attributes(pango_attr_list_new());
        // The line height is given in Pango units: line height in pixels times PANGO_SCALE,
        // rounded.
        pango_attr_list_insert(attributes.get(),
                               pango_attr_line_height_new_absolute(static_cast<int>(std::lround(
                                   TextRenderer::line_height_for(font.size) * PANGO_SCALE))));
        // Code shows exactly the characters it holds: no "->" drawn as an arrow.
        if (font.style == FontStyle::Monospace)
            pango_attr_list_insert(attributes.get(),
                                   pango_attr_font_features_new("liga=0, calt=0"));
        pango_layout_set_attributes(layout.get(), attributes.get());
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        // Without a width the layout is one unwrapped line per paragraph. A negative width clamps
        // to 0.
        if (wrap_width) {
            pango_layout_set_width(layout.get(),
                                   static_cast<int>(std::max(*wrap_width, 0.0) * PANGO_SCALE));
            // Wraps at word boundaries, falling back to characters when a word alone is too wide.
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        }

        PangoRectangle logical{};
        // Logical extents give advance-based size, not inked bounds.
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        TextMetrics metrics{static_cast<double>(logical.width) / PANGO_SCALE,
                            static_cast<double>(logical.height) / PANGO_SCALE};
        if (text.empty())
            metrics = {0, TextRenderer::line_height_for(font.size)};
        return layouts.insert(std::move(key), ShapedText{std::move(layout), metrics});
    }
};

TextRenderer::TextRenderer() : m_impl(std::make_unique<Impl>()) {}

TextRenderer::~TextRenderer() = default;

// Each convenience overload builds a Font and forwards to the matching *_font method.
TextMetrics TextRenderer::measure(std::string_view text, double size,
                                  std::optional<double> wrap_width)
{
    return measure_font(text, Font::ui(size), wrap_width);
}

TextMetrics TextRenderer::measure_weighted(std::string_view text, double size, FontWeight weight,
                                           std::optional<double> wrap_width)
{
    return measure_font(text, Font::ui(size, weight), wrap_width);
}

TextMetrics TextRenderer::measure_styled(std::string_view text, double size, FontStyle style,
                                         std::optional<double> wrap_width)
{
    return measure_font(text, Font::styled(size, style), wrap_width);
}

TextMetrics TextRenderer::measure_font(std::string_view text, Font const& font,
                                       std::optional<double> wrap_width)
{
    return m_impl->shaped(text, font, wrap_width).metrics;
}

void TextRenderer::draw_text(scene::Scene& scene, std::string_view text, Point origin, Color color,
                             double size, std::optional<double> wrap_width)
{
    draw_font(scene, text, origin, color, Font::ui(size), wrap_width);
}

void TextRenderer::draw_text_weighted(scene::Scene& scene, std::string_view text, Point origin,
                                      Color color, double size, FontWeight weight,
                                      std::optional<double> wrap_width)
{
    draw_font(scene, text, origin, color, Font::ui(size, weight), wrap_width);
}

void TextRenderer::draw_text_styled(scene::Scene& scene, std::string_view text, Point origin,
                                    Color color, double size, FontStyle style,
                                    std::optional<double> wrap_width)
{
    draw_font(scene, text, origin, color, Font::styled(size, style), wrap_width);
}

void TextRenderer::draw_font(scene::Scene& scene, std::string_view text, Point origin, Color color,
                             Font const& font, std::optional<double> wrap_width)
{
    // Empty or fully transparent text returns before shaping, so it never enters the cache.
    if (text.empty() || color.a <= 0)
        return;
    ShapedText& shaped = m_impl->shaped(text, font, wrap_width);
    Rect box = Rect::from_size(origin.x, origin.y, shaped.metrics.width, shaped.metrics.height);
    // Glyphs may overhang their advance box a little (italics, accents): test with a margin.
    if (!box.inset(-font.size, -font.size).intersects(scene.clip_bounds()))
        return;
    cairo_t* cairo = scene.cairo();
    cairo_set_source_rgba(cairo, color.r, color.g, color.b, color.a);
    // pango_cairo_show_layout draws the layout with its top-left corner at the current point, so
    // origin is the text's top-left.
    cairo_move_to(cairo, origin.x, origin.y);
    pango_cairo_show_layout(cairo, shaped.layout.get());
}

std::string TextRenderer::elide_to_width(std::string_view text, double size, double width)
{
    return elide_font(text, Font::ui(size), width);
}

std::string TextRenderer::elide_to_width_weighted(std::string_view text, double size,
                                                  FontWeight weight, double width)
{
    return elide_font(text, Font::ui(size, weight), width);
}

std::string TextRenderer::elide_to_width_styled(std::string_view text, double size, FontStyle style,
                                                double width)
{
    return elide_font(text, Font::styled(size, style), width);
}

std::string TextRenderer::elide_font(std::string_view text, Font const& font, double width)
{
    // The negated comparison also rejects a NaN width.
    if (text.empty() || !(width > 0))
        return {};
    std::string key = cache_key(text, font, width);
    if (auto* hit = m_impl->elisions.find(key)) {
        ++m_impl->stats.elision_hits;
        return *hit;
    }
    ++m_impl->stats.elisions_computed;

    // Stores the result under this call's key and returns the stored copy.
    auto remember = [&](std::string result) -> std::string {
        return m_impl->elisions.insert(std::move(key), std::move(result));
    };
    if (measure_font(text, font).width <= width)
        return remember(std::string(text));
    double ellipsis_width = measure_font(ellipsis, font).width;
    // When even the ellipsis is too wide it is returned anyway, and it overflows the width.
    if (ellipsis_width > width)
        return remember(std::string(ellipsis));

    // Find the longest prefix that leaves room for the ellipsis, from caret positions of the
    // whole text: one shaping instead of one per candidate.
    std::string valid =
        git_client::is_valid_utf8(text) ? std::string(text) : git_client::to_utf8_lossy(text);
    // The stops are offsets into the repaired text, so the prefixes below are cut from it.
    auto stops = caret_stops(valid, font);
    size_t cut = 0;
    // Keeps the last stop whose x leaves room for the ellipsis. For example, with width 50,
    // ellipsis 10 and stops every 8 px, the cut falls at the stop at x 40.
    for (auto const& stop : stops) {
        if (stop.x > width - ellipsis_width)
            break;
        cut = stop.byte_offset;
    }
    // Kerning across the cut can make the prefix a hair wider than its caret position says.
    while (true) {
        std::string prefix = valid.substr(0, cut);
        // Trailing spaces and tabs are dropped so the ellipsis does not follow a gap.
        while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t'))
            prefix.pop_back();
        std::string candidate = prefix + std::string(ellipsis);
        // A zero cut ends the loop with the ellipsis alone.
        if (cut == 0 || measure_font(candidate, font).width <= width)
            return remember(prefix.empty() ? std::string(ellipsis) : candidate);
        auto previous = std::find_if(stops.rbegin(), stops.rend(),
                                     [&](CaretStop const& stop) { return stop.byte_offset < cut; });
        cut = previous == stops.rend() ? 0 : previous->byte_offset;
    }
}

std::vector<CaretStop> TextRenderer::caret_stops(std::string_view text, Font const& font)
{
    // Stops are always taken from the unwrapped single-line layout.
    ShapedText& shaped = m_impl->shaped(text, font, std::nullopt);
    PangoLayout* layout = shaped.layout.get();
    // Offsets are measured in the layout's own text. This equals the input when the input is valid
    // UTF-8 and is the repaired text otherwise.
    char const* bytes = pango_layout_get_text(layout);
    size_t length = std::strlen(bytes);
    int count = 0;
    // Pango gives one attribute per character plus one for the end, so the loop visits the end
    // position too.
    PangoLogAttr const* attributes = pango_layout_get_log_attrs_readonly(layout, &count);

    std::vector<CaretStop> stops;
    stops.reserve(static_cast<size_t>(count));
    char const* position = bytes;
    for (int i = 0; i < count; ++i) {
        size_t offset = static_cast<size_t>(position - bytes);
        // The end of the text always gets a stop, even when not flagged as a cursor position.
        if (attributes[i].is_cursor_position || offset == length) {
            PangoRectangle strong{};
            pango_layout_get_cursor_pos(layout, static_cast<int>(offset), &strong, nullptr);
            // Only the strong cursor's x is used, converted from Pango units to pixels.
            stops.push_back({offset, static_cast<double>(strong.x) / PANGO_SCALE});
        }
        if (offset >= length)
            break;
        position = g_utf8_next_char(position);
    }
    // Guarantees a final stop at the text's end whose x is the full width, which the text input
    // uses as the text width.
    if (stops.empty() || stops.back().byte_offset != length)
        stops.push_back({length, shaped.metrics.width});
    return stops;
}

void TextRenderer::set_device_scale(double scale)
{
    // Non-positive or NaN scales are ignored. An unchanged scale keeps the caches.
    if (!(scale > 0) || scale == m_impl->scale)
        return;
    m_impl->scale = scale;
    PangoMatrix matrix = PANGO_MATRIX_INIT;
    pango_matrix_scale(&matrix, scale, scale);
    pango_context_set_matrix(m_impl->context.get(), &matrix);
    // Cached layouts and elisions were shaped under the old matrix, so they are dropped.
    clear_cache();
}

CacheStats TextRenderer::stats() const
{
    CacheStats stats = m_impl->stats;
    // The layout count is read at query time. The other counters accumulate since construction.
    stats.cached_layouts = m_impl->layouts.size();
    return stats;
}

void TextRenderer::clear_cache()
{
    // Font descriptions and counters are kept: only shaped and elided results depend on the scale.
    m_impl->layouts.clear();
    m_impl->elisions.clear();
}

} // namespace zarn_ui::text_render
