/*
 * Drives the headless FrameHarness with a recording application and checks several things: the
 * order of hooks in each frame, the frame numbers, the state document reaching `tick`, and the
 * forwarding of events and node actions. It also checks that a scale change enlarges pixels but
 * not layout, that PNG output works and fails cleanly, and that frames are reproducible across
 * harnesses and processes. Finally it checks that the gallery matches its reviewed images and that
 * a harness with no application still paints the background, all without starting SDL.
 */
#include "runtime/ui/headless.h"

#include "runtime/persist.h"
#include "runtime/ui/application.h"
#include "runtime/ui/event.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/tools/gallery.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/runtime/ui/golden.h"
#include "tests/support/test_support.h"

#include <SDL.h>
#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zarn_ui::headless {
namespace {

using git_client::testing::read_file;
using git_client::testing::run_command;
using git_client::testing::TempDir;
namespace fs = std::filesystem;

// Records the hooks the runtime calls, in order, and paints a marker where it was laid out.
class RecordingApp final : public app::Application {
  public:
    // These are filled by the hooks below and read by the tests, through a raw pointer kept before
    // ownership moves into the harness.
    std::vector<std::string> calls;
    Rect laid_out;
    std::vector<uint64_t> frames_seen;

    void tick(state::State& state) override
    {
        calls.push_back("tick");
        frames_seen.push_back(state.frame_number());
        auto& doc = state.document();
        (void)doc.put_text(doc.root(), "ticked", "yes");
    }
    bool layout(Rect const& rect) override
    {
        calls.push_back("layout");
        laid_out = rect;
        return false;
    }
    void paint(scene::Scene&) override { calls.push_back("paint"); }
    void headless_paint(scene::Scene& scene) override
    {
        calls.push_back("headless_paint");
        EXPECT_EQ(scene.mode(), scene::FrameMode::Headless);
        // This green square covers logical 10–30 on both axes, so pixel (15, 15) is green at scale
        // 1, and at scale 2 it covers device 20–60.
        scene.fill_rect({10, 10, 20, 20}, Color::from_hex(0x00FF00));
    }
    bool frame_request() override
    {
        calls.push_back("frame_request");
        return false;
    }
    bool event(event::Event const& e) override
    {
        calls.push_back("event");
        // Only key-down events report being handled.
        return e.kind == event::Event::Kind::KeyDown;
    }
    bool perform_node_action(std::string_view id, a11y::ActionRequest const&) override
    {
        calls.push_back("action " + std::string(id));
        return id == "known";
    }
};

TEST(FrameHarness, RunsTheFrameHooksInOrder)
{
    auto app = std::make_unique<RecordingApp>();
    auto* recording = app.get();
    auto harness = FrameHarness::new_with_theme(state::State::create(), std::move(app), 680, 860,
                                                theme::Theme::light());
    // Each render runs tick, layout, headless_paint and frame_request, in that order.
    harness.render();
    harness.render();
    std::vector<std::string> expected = {"tick", "layout", "headless_paint", "frame_request",
                                         "tick", "layout", "headless_paint", "frame_request"};
    EXPECT_EQ(recording->calls, expected);
    EXPECT_EQ(recording->laid_out, (Rect{0, 0, 680, 860}));
    // Frame numbers start at 1 and go up by one with each render.
    EXPECT_EQ(recording->frames_seen, (std::vector<uint64_t>{1, 2}));
    auto ticked = harness.state().document().get(harness.state().document().root(), "ticked");
    EXPECT_EQ(ticked.value().as_text(), "yes") << "tick receives the state document";

    EXPECT_TRUE(harness.send_event(event::Event::key_down(event::Key::Enter)));
    EXPECT_TRUE(harness.perform_node_action("known", a11y::ActionRequest::press()));
    EXPECT_FALSE(harness.perform_node_action("unknown", a11y::ActionRequest::press()));
    EXPECT_EQ(recording->calls.back(), "action unknown");

    // The frame is the window background with what the application painted on it.
    EXPECT_EQ(harness.pixel_width(), 680);
    EXPECT_EQ(harness.pixel_height(), 860);
    EXPECT_TRUE(testing::near(harness.pixel(15, 15), Color::from_hex(0x00FF00)));
    EXPECT_TRUE(
        testing::near(harness.pixel(400, 400), theme::Theme::light().colors.window_background));
    // No window machinery was started for any of this.
    EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST(FrameHarness, ScaleMultipliesPixelsNotLayout)
{
    auto app = std::make_unique<RecordingApp>();
    auto* recording = app.get();
    auto harness = FrameHarness::new_with_theme(state::State::create(), std::move(app), 100, 50,
                                                theme::Theme::dark());
    harness.set_scale(2);
    harness.render();
    EXPECT_EQ(harness.pixel_width(), 200);
    EXPECT_EQ(harness.pixel_height(), 100);
    // Layout still gets the logical 100×50 while the image is 200×100.
    EXPECT_EQ(recording->laid_out, (Rect{0, 0, 100, 50}));
    EXPECT_TRUE(testing::near(harness.pixel(39, 39), Color::from_hex(0x00FF00)));
    // Device pixel 19 falls just outside the square, which starts at device 20 (logical 10 times
    // 2), and pixel 39 falls inside it.
    EXPECT_FALSE(testing::near(harness.pixel(19, 19), Color::from_hex(0x00FF00)));
    EXPECT_TRUE(
        testing::near(harness.pixel(150, 80), theme::Theme::dark().colors.window_background));
}

TEST(FrameHarness, RenderPngWritesTheFrame)
{
    TempDir dir;
    auto harness = FrameHarness::new_with_theme(
        state::State::create(), std::make_unique<RecordingApp>(), 64, 48, theme::Theme::light());
    fs::path path = dir.path() / "shot.png";
    ASSERT_OK(harness.render_png(path));
    cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(read), 64);
    EXPECT_EQ(cairo_image_surface_get_height(read), 48);
    uint32_t pixel;
    std::memcpy(
        &pixel,
        cairo_image_surface_get_data(read) + 15 * cairo_image_surface_get_stride(read) + 15 * 4, 4);
    // Masking off the alpha byte leaves the RGB value, which must be pure green at (15, 15).
    EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
    cairo_surface_destroy(read);

    // A directory that does not exist is reported, and nothing is left behind.
    auto failed = harness.render_png(dir.path() / "missing" / "shot.png");
    // The error chain must name both the path and the system's reason.
    ASSERT_TRUE(failed.is_error());
    EXPECT_NE(failed.error().chain().find("missing/shot.png"), std::string::npos)
        << failed.error().chain();
    EXPECT_NE(failed.error().chain().find("No such file"), std::string::npos)
        << failed.error().chain();
    // Rendering into a path that is a directory fails without touching it.
    fs::create_directories(dir.path() / "taken.png" / "inside");
    EXPECT_TRUE(harness.render_png(dir.path() / "taken.png").is_error());
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken.png" / "inside"));
    // Only shot.png and taken.png may remain, and no name containing ".tmp-" is left behind by the
    // failed writes.
    size_t entries = 0;
    for (auto const& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

// Builds a harness of the gallery application at the gallery's fixed size with the given theme.
FrameHarness gallery_harness(theme::Theme theme)
{
    return FrameHarness::new_with_theme(
        state::State::create(), std::make_unique<gallery::GalleryApplication>(),
        gallery::GalleryApplication::width, gallery::GalleryApplication::height, std::move(theme));
}

TEST(FrameHarness, FramesAreByteIdentical)
{
    TempDir dir;
    for (auto const& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        auto first = gallery_harness(theme);
        auto second = gallery_harness(theme);
        ASSERT_OK(first.render_png(dir.path() / "first.png"));
        // The second harness renders twice: a warm cache must give the same pixels as a cold one.
        second.render();
        ASSERT_OK(second.render_png(dir.path() / "second.png"));
        EXPECT_EQ(read_file(dir.path() / "first.png"), read_file(dir.path() / "second.png"))
            << theme.name();
    }

    // And in separate processes.
    char const* build = std::getenv("GIT_CLIENT_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // The gallery program is run twice into separate folders, and both runs must produce identical
    // PNGs.
    std::string gallery = fs::path(build) / "runtime" / "ui" / "runtime_gallery";
    for (char const* out : {"a", "b"}) {
        auto ran = run_command({gallery, (dir.path() / out).string()});
        ASSERT_EQ(ran.status, 0) << ran.err;
    }
    for (char const* name : {"gallery-light.png", "gallery-dark.png"}) {
        std::string a = read_file(dir.path() / "a" / name);
        // A non-empty check keeps two empty files from passing as identical.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, read_file(dir.path() / "b" / name)) << name;
    }
}

// The gallery against the reviewed images in tests/runtime/ui/golden. Set
// GIT_CLIENT_UPDATE_GOLDEN=1 to write new ones after a deliberate change of looks (and look at them
// before committing).
TEST(FrameHarness, GalleryMatchesItsGoldenImages)
{
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    fs::path golden_dir = fs::path(source) / "tests" / "runtime" / "ui" / "golden";
    for (auto const& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        SCOPED_TRACE(std::string(theme.name()));
        auto harness = gallery_harness(theme);
        harness.render();
        std::string const name = "gallery-" + std::string(theme.name());
        zarn_ui::testing::expect_matches_golden(harness, golden_dir / (name + ".png"), name);
    }
}

TEST(FrameHarness, WithoutAnApplicationPaintsTheBackground)
{
    // Passing a null application is allowed; the frame is then only the theme's window background.
    auto harness =
        FrameHarness::new_with_theme(state::State::create(), nullptr, 20, 20, theme::Theme::dark());
    harness.render();
    EXPECT_TRUE(
        testing::near(harness.pixel(10, 10), theme::Theme::dark().colors.window_background));
}

} // namespace
} // namespace zarn_ui::headless
