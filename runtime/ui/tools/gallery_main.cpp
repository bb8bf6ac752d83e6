/*
 * Runs the gallery application in one of two ways: headless, writing one PNG per theme into a
 * directory, or in a live SDL window with a chosen theme. main picks the mode from the arguments.
 * "--window" with an optional theme name opens the window, a single other argument is taken as the
 * output directory, and anything else prints usage and exits with 2.
 */
#include "runtime/persist.h"
#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/tools/gallery.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_loop.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace zarn_ui;

namespace {

int render_pngs(std::filesystem::path const& dir)
{
    std::error_code error;
    // The error code is discarded, so a directory that cannot be made is only reported through
    // render_png's result.
    std::filesystem::create_directories(dir, error);
    // Light is rendered first, then dark. Each pass builds a fresh harness with its own state and
    // application, so nothing carries over between themes, and a failure on the first theme stops
    // before the second.
    for (auto const& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        auto harness = headless::FrameHarness::new_with_theme(
            state::State::create(), std::make_unique<gallery::GalleryApplication>(),
            gallery::GalleryApplication::width, gallery::GalleryApplication::height, theme);
        // For example, directory "out" and a theme named dark give out/gallery-dark.png.
        auto path = dir / ("gallery-" + std::string(theme.name()) + ".png");
        if (auto written = harness.render_png(path); written.is_error()) {
            std::fprintf(stderr, "runtime_gallery: %s\n", user_text(written.error()).c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int show_window(theme::Theme const& theme)
{
    window::WindowOptions options;
    options.title = "Runtime gallery";
    options.width = gallery::GalleryApplication::width;
    options.height = gallery::GalleryApplication::height;
    auto window = window::Window::open(options);
    if (window.is_error()) {
        std::fprintf(stderr, "runtime_gallery: %s\n", user_text(window.error()).c_str());
        return 1;
    }
    gallery::GalleryApplication application;
    app::App handle;
    handle.set_window_title(options.title);
    auto state = state::State::create();
    // No close check and no automation service are passed; the launch identity labelled
    // runtime_gallery is what the loop uses when it reports errors.
    window::run_event_loop(*window.value(), application, handle, state, theme, {}, nullptr,
                           {"runtime_gallery", {}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // "--window" is checked before the argument count so that "runtime_gallery --window dark"
    // (three arguments) is accepted; without a theme name, light is used.
    if (argc >= 2 && std::strcmp(argv[1], "--window") == 0)
        return show_window(theme::Theme::named(argc >= 3 ? argv[2] : "light"));
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: runtime_gallery OUTPUT_DIR | runtime_gallery --window [light|dark]\n");
        return 2;
    }
    return render_pngs(argv[1]);
}
