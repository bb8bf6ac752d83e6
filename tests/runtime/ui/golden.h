#pragma once

#include "runtime/ui/headless.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"

#include <cairo.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zarn_ui::testing {

// Compares the harness's last frame with the reviewed image `golden`, allowing a few pixels of
// glyph rasterisation differences between library builds. With GIT_CLIENT_UPDATE_GOLDEN set
// it writes the frame there instead (look at it before committing). A failing frame is left
// in the temporary folder as `name`-actual.png.
inline void expect_matches_golden(headless::FrameHarness& harness,
                                  std::filesystem::path const& golden, std::string const& name)
{
    if (std::getenv("GIT_CLIENT_UPDATE_GOLDEN")) {
        ASSERT_OK(harness.write_png(golden));
        return;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    bool const same_size = cairo_image_surface_get_width(expected) == harness.pixel_width() &&
                           cairo_image_surface_get_height(expected) == harness.pixel_height();
    EXPECT_TRUE(same_size) << golden;
    if (same_size) {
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

} // namespace zarn_ui::testing
