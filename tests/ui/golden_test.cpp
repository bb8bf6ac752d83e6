// Frames of the window against reviewed images in tests/ui/golden. Set
// GIT_CLIENT_UPDATE_GOLDEN=1 to write new ones after a deliberate change of looks (and look at
// them before committing).

#include "ui/git_client_app.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <cairo.h>
#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;

void expect_matches_golden(AppWindow& window, std::string const& name)
{
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run under CTest";
    fs::path const golden = fs::path(source) / "tests" / "ui" / "golden" / (name + ".png");
    auto& harness = window.harness;
    if (std::getenv("GIT_CLIENT_UPDATE_GOLDEN")) {
        ASSERT_OK(harness.write_png(golden));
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
        size_t const differing =
            zarn_ui::testing::differing_pixels(expected, harness.surface(), 24);
        // A small tolerance for glyph rasterisation differences between library builds.
        if (differing > total / 1000) {
            fs::path const actual = fs::temp_directory_path() / (name + "-actual.png");
            (void)harness.write_png(actual);
            ADD_FAILURE() << differing << " of " << total << " pixels differ from " << golden
                          << "; this frame is in " << actual;
        }
    }
    cairo_surface_destroy(expected);
}

TEST(Golden, TheNoRepositoryPageWideAndNarrowInBothThemes)
{
    struct Case {
        char const* name;
        int width;
        int height;
        zarn_ui::theme::Theme theme;
    } const cases[] = {
        {"no-repository-wide-light", 1280, 800, zarn_ui::theme::Theme::light()},
        {"no-repository-narrow-dark", 680, 860, zarn_ui::theme::Theme::dark()},
    };
    for (auto const& c : cases) {
        auto app = GitClientApp::without_repository();
        app->state().path_input.set_text("/srv/missing-project");
        app->state().status_message = "No git repository at /srv/missing-project";
        AppWindow window(std::move(app), c.width, c.height, c.theme);
        expect_matches_golden(window, c.name);
    }
}

} // namespace
} // namespace git_client
