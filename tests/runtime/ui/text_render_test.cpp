/*
 * Exercises the text renderer from measurement to pixels and its layout cache. Line height is
 * checked as 1.25 times the size for every weight and face. Widths, wrapping, elision with a
 * trailing ellipsis, UTF-8 repair and caret stops are checked through the measuring calls.
 * `ink_of` draws through a cairo scene, so font weight is judged by the coverage it leaves rather
 * than by a name. The last test draws one frame twice and reads the renderer's stats counters to
 * show that an unchanged frame reuses its shaped layouts, while a new device scale shapes again.
 */
#include "runtime/ui/text_render.h"

#include "runtime/ui/scene.h"
#include "runtime/ui/theme.h"

#include "base/utf8.h"

#include "tests/support/test_support.h"

#include <cairo.h>

namespace zarn_ui::text_render {
namespace {

// Kept in order from lightest to heaviest, because FacesAndWeights requires each entry to lay down
// more ink than the one before it.
constexpr FontWeight all_weights[] = {FontWeight::Regular, FontWeight::Medium, FontWeight::Semibold,
                                      FontWeight::Bold};

TEST(TextRenderer, EveryLineIsOneAndAQuarterTimesTheSize)
{
    TextRenderer text;
    for (double size : {10.0, 11.5, 12.5, 13.0, 20.0}) {
        for (FontWeight weight : all_weights) {
            // "Ag" reaches both above and below the baseline, yet the height stays 1.25 × size, so
            // the line box comes from the size and not from the glyphs. At 12.5 that is 15.625.
            EXPECT_DOUBLE_EQ(text.measure_weighted("Ag", size, weight).height, 1.25 * size)
                << "size " << size << " weight " << static_cast<int>(weight);
        }
        EXPECT_DOUBLE_EQ(text.measure_styled("Ag", size, FontStyle::Monospace).height, 1.25 * size)
            << "monospace size " << size;
        // Empty text still occupies one full line of height, even though its width is zero.
        EXPECT_DOUBLE_EQ(text.measure("", size).height, 1.25 * size) << "empty text";
        EXPECT_EQ(text.measure("", size).width, 0);
    }
    // The row metrics the diff view starts with: a monospace row of 18 at 12.5 with the text
    // 1.1875 below its top.
    double h = text.measure_styled("M", 12.5, FontStyle::Monospace).height;
    // At 12.5 the monospace height is 15.625, and (18 − 15.625) / 2 = 1.1875. An exact comparison
    // therefore pins the line height to 1.25 × size with no rounding.
    EXPECT_DOUBLE_EQ((18 - h) / 2, 1.1875);
}

// The summed coverage of the text drawn black on a clear image.
double ink_of(TextRenderer& text, std::string const& sample, Font const& font)
{
    auto theme = theme::Theme::light();
    // The 600 × 40 surface is wide enough for the sample sentence at size 13 drawn from (4, 4).
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 40);
    cairo_t* cairo = cairo_create(surface);
    {
        // The scene is kept in its own block so it has been destroyed before the surface is
        // flushed and its bytes are read.
        scene::Scene scene(cairo, theme, text, {});
        text.draw_font(scene, sample, {4, 4}, Color::black(), font);
    }
    // Cairo requires a flush before the image data is read directly, so that all pending drawing
    // has reached the buffer.
    cairo_surface_flush(surface);
    double ink = 0;
    unsigned char const* data = cairo_image_surface_get_data(surface);
    // Rows are stride bytes apart, and the stride can be larger than 600 × 4, so each row start is
    // computed from it.
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 600; ++x)
            ink += data[y * stride + x * 4 + 3];
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return ink;
}

TEST(TextRenderer, FacesAndWeights)
{
    TextRenderer text;
    std::string sample = "Commit staged changes to the repository";
    // Each weight level lays down more ink than the one before.
    double previous_ink = 0;
    for (FontWeight weight : all_weights) {
        double ink = ink_of(text, sample, Font::ui(13, weight));
        // A heavier weight must add more than 5% ink. On the first pass previous_ink is 0, so
        // Regular only has to leave some ink.
        EXPECT_GT(ink, previous_ink * 1.05) << "weight " << static_cast<int>(weight);
        previous_ink = ink;
    }
    // Doubling the size from 10 to 20 must widen the measured line.
    EXPECT_GT(text.measure(sample, 20).width, text.measure(sample, 10).width);

    // The code face gives every character the same advance; the interface face does not.
    EXPECT_DOUBLE_EQ(text.measure_styled("iiiiiiii", 12.5, FontStyle::Monospace).width,
                     text.measure_styled("MMMMMMMM", 12.5, FontStyle::Monospace).width);
    // The proportional face gives "i" a smaller advance than "M", which the monospace check above
    // rules out for code.
    EXPECT_LT(text.measure("iiiiiiii", 12.5).width, text.measure("MMMMMMMM", 12.5).width);
    // Ligatures are off in code: "->" stays two characters wide.
    EXPECT_DOUBLE_EQ(text.measure_styled("->", 12.5, FontStyle::Monospace).width,
                     2 * text.measure_styled("-", 12.5, FontStyle::Monospace).width);
    // The interface style is the interface face.
    EXPECT_DOUBLE_EQ(text.measure_styled("iiii", 12.5, FontStyle::Ui).width,
                     text.measure("iiii", 12.5).width);
}

TEST(TextRenderer, WrapsToAWidth)
{
    TextRenderer text;
    std::string paragraph =
        "The blur pass wrote into the same texture it sampled from, so on some drivers the "
        "second tap read half-finished pixels.";
    double one_line = text.measure(paragraph, 13).width;
    // The third argument is a wrap width. The result's width is the widest wrapped line, and its
    // height covers every line.
    auto wrapped = text.measure(paragraph, 13, 200);
    EXPECT_LE(wrapped.width, 200);
    // The number of lines is read back from the height, rounded to the nearest whole line of 16.25
    // (1.25 × 13).
    int lines = static_cast<int>(wrapped.height / (1.25 * 13) + 0.5);
    // The lines can be no fewer than the single-line width divided by 200, truncated.
    EXPECT_GE(lines, static_cast<int>(one_line / 200));
    // The height must be an exact multiple of the line height, so wrapping adds no extra spacing
    // between lines.
    EXPECT_DOUBLE_EQ(wrapped.height, lines * 1.25 * 13);
    // A word longer than the width is broken rather than overflowing.
    EXPECT_LE(text.measure("abcdefghijklmnopqrstuvwxyz", 13, 40).width, 40);
    // Line breaks in the text start new lines.
    EXPECT_DOUBLE_EQ(text.measure("one\ntwo\nthree", 13).height, 3 * 1.25 * 13);
}

TEST(TextRenderer, Elision)
{
    TextRenderer text;
    std::string const long_text = "Flush the blur pass before presenting the frame";
    double full = text.measure(long_text, 13).width;
    // The ellipsis is measured on its own, so the cases below can sit exactly at its width and
    // below it.
    double ellipsis = text.measure("…", 13).width;
    struct Case {
        char const* name;
        std::string text;
        double width;
        std::string expected;
    };
    // A width of zero or less gives an empty string. Any positive width that cannot hold even the
    // ellipsis still yields the ellipsis alone.
    Case const cases[] = {
        {"fits", "Commit", 200, "Commit"},
        {"exactly fits", long_text, full, long_text},
        {"empty text", "", 100, ""},
        {"zero width", long_text, 0, ""},
        {"negative width", long_text, -5, ""},
        {"only the ellipsis fits", long_text, ellipsis, "…"},
        {"narrower than the ellipsis", long_text, ellipsis / 2, "…"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(text.elide_to_width(c.text, 13, c.width), c.expected) << c.name;

    // full − 1 is the narrowest miss: the whole text cannot fit, so an ellipsis must appear.
    for (double width : {40.0, 77.0, 120.0, full - 1}) {
        std::string elided = text.elide_to_width(long_text, 13, width);
        ASSERT_TRUE(elided.ends_with("…")) << width;
        // The ellipsis is several bytes in UTF-8, so its byte length is taken from the literal
        // rather than assumed to be 1.
        std::string prefix = elided.substr(0, elided.size() - std::string("…").size());
        EXPECT_TRUE(long_text.starts_with(prefix)) << elided;
        EXPECT_FALSE(prefix.ends_with(" ")) << "trailing space before the ellipsis: " << elided;
        EXPECT_LE(text.measure(elided, 13).width, width) << elided;
        // The longest prefix: one more character would not fit.
        std::string longer = long_text.substr(0, prefix.size() + 1) + "…";
        // When the next character is a space, the longer candidate would lose that trailing space
        // again, so the "one more would not fit" check is skipped for it.
        if (!longer.ends_with(" …")) {
            EXPECT_GT(text.measure(longer, 13).width, width) << elided;
        }
    }
    // Weighted and monospace elision measure with their own face.
    std::string bold = text.elide_to_width_weighted(long_text, 13, FontWeight::Bold, 150);
    EXPECT_LE(text.measure_weighted(bold, 13, FontWeight::Bold).width, 150);
    std::string code =
        text.elide_to_width_styled("let value = compute(input);", 12.5, FontStyle::Monospace, 100);
    EXPECT_LE(text.measure_styled(code, 12.5, FontStyle::Monospace).width, 100);
    // The 100-unit width is shorter than the code line, so the monospace result must carry the
    // ellipsis.
    EXPECT_TRUE(code.ends_with("…"));
}

TEST(TextRenderer, ElisionCutsBetweenCharactersNeverInsideOne)
{
    TextRenderer text;
    // Multi-byte letters and a letter with a combining accent (e + U+0301).
    std::string const name = "Zoë Ångström e\xCC\x81tude 日本語のテキスト";
    // Widths step by 3 from 10 up to just below the full width, so nearly every cut position in
    // the string is tried.
    for (double width = 10; width < text.measure(name, 13).width; width += 3) {
        std::string elided = text.elide_to_width(name, 13, width);
        // A cut through a multi-byte letter would leave invalid UTF-8 behind.
        EXPECT_TRUE(git_client::is_valid_utf8(elided)) << width;
        std::string prefix = elided.substr(0, elided.size() - std::string("…").size());
        EXPECT_TRUE(name.starts_with(prefix));
        // If the text remaining after the prefix starts with the combining accent's bytes, the cut
        // fell between the e and its accent.
        EXPECT_FALSE(name.substr(prefix.size()).starts_with("\xCC\x81"))
            << "the accent was cut off its letter: " << elided;
    }
}

TEST(TextRenderer, InvalidUtf8IsShownWithReplacementCharacters)
{
    TextRenderer text;
    // The literal is split after the invalid bytes so that "cd" is not read as more hex digits of
    // the escape.
    auto invalid = text.measure("ab\xFF\xFE"
                                "cd",
                                13);
    auto replaced = text.measure("ab\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "cd",
                                 13);
    // Matching the width of two replacement characters shows that each invalid byte is drawn as
    // one replacement character.
    EXPECT_DOUBLE_EQ(invalid.width, replaced.width);
    // Elision must not carry the invalid bytes through into its output.
    EXPECT_TRUE(git_client::is_valid_utf8(text.elide_to_width("ab\xFF\xFE"
                                                              "cdefghijklmnop",
                                                              13, 40)));
}

TEST(TextRenderer, CaretStopsFollowGraphemes)
{
    TextRenderer text;
    // The bytes are a(0), e(1), the two accent bytes (2–3), z(4), with the end at 5. A stop at 2
    // would split the e from its accent.
    auto stops = text.caret_stops("ae\xCC\x81z", Font::ui(13));
    // a | e+accent | z: four places, none between the e and its accent.
    ASSERT_EQ(stops.size(), 4u);
    EXPECT_EQ(stops[0].byte_offset, 0u);
    EXPECT_EQ(stops[1].byte_offset, 1u);
    EXPECT_EQ(stops[2].byte_offset, 4u);
    EXPECT_EQ(stops[3].byte_offset, 5u);
    // Stop positions must strictly increase from left to right.
    for (size_t i = 1; i < stops.size(); ++i)
        EXPECT_GT(stops[i].x, stops[i - 1].x);
    // The last stop sits at the end of the text, so its x equals the measured width.
    EXPECT_DOUBLE_EQ(stops.back().x, text.measure("ae\xCC\x81z", 13).width);
    auto empty = text.caret_stops("", Font::ui(13));
    // Empty text still has exactly one stop, at x = 0.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].x, 0);
}

TEST(TextRenderer, UnchangedFrameShapesNothingAgain)
{
    TextRenderer text;
    auto theme = theme::Theme::light();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 200);
    cairo_t* cairo = cairo_create(surface);
    // Each frame draws the same 40 short texts and one elided summary, so a second frame should
    // find every layout already shaped.
    auto frame = [&] {
        scene::Scene scene(cairo, theme, text, {});
        for (int i = 0; i < 20; ++i) {
            text.draw_text(scene, "row " + std::to_string(i), {10, i * 9.0},
                           theme.colors.text_primary, 12);
            text.draw_text_styled(scene, "code", {100, i * 9.0}, theme.colors.text_muted, 12.5,
                                  FontStyle::Monospace);
        }
        // The elision is computed inside the frame, so elision results have to be cached too for
        // elisions_computed to stay flat.
        text.draw_text(scene, text.elide_to_width("A summary far too long for its column", 13, 90),
                       {200, 10}, theme.colors.text_primary, 13);
    };
    frame();
    // The counters grow over the renderer's lifetime, so each check compares against a snapshot
    // taken earlier.
    auto first = text.stats();
    EXPECT_GT(first.layouts_shaped, 0u);
    frame();
    auto second = text.stats();
    // An unchanged second frame shapes nothing new and is served entirely from cached layouts, as
    // the rising hit count shows.
    EXPECT_EQ(second.layouts_shaped, first.layouts_shaped) << "a repeated frame shaped text again";
    EXPECT_EQ(second.elisions_computed, first.elisions_computed);
    EXPECT_GT(second.layout_hits, first.layout_hits);

    // A new device scale shapes for the new pixel grid.
    text.set_device_scale(2);
    frame();
    // After set_device_scale(2), the same frame must shape again, so cached layouts do not carry
    // across device scales.
    EXPECT_GT(text.stats().layouts_shaped, second.layouts_shaped);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

} // namespace
} // namespace zarn_ui::text_render
