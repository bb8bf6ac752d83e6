#pragma once

// Compares a headless frame with a reviewed image under tests/<folder>/golden. Header-only so
// that only the tests that draw need Cairo. Set GIT_CLIENT_UPDATE_GOLDEN=1 to write new images
// after a deliberate change of looks (and look at them before committing).

#include "runtime/ui/headless.h"

#include <cairo.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace git_client::testing {

// Counts pixels that differ by more than `channel_tolerance` in any channel.
inline size_t differing_pixels(cairo_surface_t* a, cairo_surface_t* b, int channel_tolerance)
{
    int const width = cairo_image_surface_get_width(a);
    int const height = cairo_image_surface_get_height(a);
    unsigned char const* pa = cairo_image_surface_get_data(a);
    unsigned char const* pb = cairo_image_surface_get_data(b);
    int const sa = cairo_image_surface_get_stride(a);
    int const sb = cairo_image_surface_get_stride(b);
    size_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                if (std::abs(pa[y * sa + x * 4 + c] - pb[y * sb + x * 4 + c]) > channel_tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

// The last frame of `harness` against tests/<folder>/golden/<name>.png: at most one pixel in a
// thousand may differ by more than 24 in a channel (glyph rasterisation differs slightly
// between library builds). On failure the frame is written beside the temporary files.
inline void expect_matches_golden(zarn_ui::headless::FrameHarness const& harness,
                                  std::string const& folder, std::string const& name)
{
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto const golden =
        std::filesystem::path(source) / "tests" / folder / "golden" / (name + ".png");
    if (std::getenv("GIT_CLIENT_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(golden.parent_path());
        auto written = harness.write_png(golden);
        ASSERT_FALSE(written.is_error()) << written.error().chain();
        return;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    EXPECT_EQ(cairo_image_surface_get_width(expected), harness.pixel_width());
    EXPECT_EQ(cairo_image_surface_get_height(expected), harness.pixel_height());
    if (cairo_image_surface_get_width(expected) == harness.pixel_width() &&
        cairo_image_surface_get_height(expected) == harness.pixel_height()) {
        size_t const total = static_cast<size_t>(harness.pixel_width()) *
                             static_cast<size_t>(harness.pixel_height());
        size_t const differing = differing_pixels(expected, harness.surface(), 24);
        if (differing > total / 1000) {
            auto const actual = std::filesystem::temp_directory_path() / (name + "-actual.png");
            (void)harness.write_png(actual);
            ADD_FAILURE() << differing << " of " << total << " pixels differ from " << golden
                          << "; this frame is in " << actual;
        }
    }
    cairo_surface_destroy(expected);
}

} // namespace git_client::testing
