/*
 * Tests run_or_exit end to end by running it in a forked child, the way the program's main does,
 * with stderr captured through a pipe. Marker applications paint a 10×10 square at the top-left:
 * red when app_factory ran, blue when scene_factory ran. A PNG written by --shot therefore shows
 * which factory built the application. pixel_of_png reads pixels back as 0xRRGGBB, and rgb packs
 * theme colours the same way. DISPLAY and, where it matters, WAYLAND_DISPLAY are cleared with
 * ScopedEnv so no window can open, and the tests cover shots, handler outcomes,
 * program-name-prefixed messages and the no-display error.
 */
#include "runtime/ui/app_handle.h"
#include "runtime/ui/application.h"
#include "runtime/ui/launch.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/theme.h"

#include "tests/runtime/ui/xvfb.h"
#include "tests/support/test_support.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn_ui::launch {
namespace {

using git_client::testing::TempDir;
namespace fs = std::filesystem;

// Paints a marker square so a shot shows which factory built the application.
class Marker final : public app::Application {
  public:
    explicit Marker(Color colour) : m_colour(colour) {}
    // Only the corner square is painted. The rest of the frame shows the theme's window
    // background, which the shot test samples at (100, 100).
    void paint(scene::Scene& scene) override { scene.fill_rect({0, 0, 10, 10}, m_colour); }

  private:
    Color m_colour;
};

// A status of -1 means the pipe could not be made or the child did not exit normally, for example
// when a signal killed it.
struct Exit {
    int status = -1;
    std::string err;
};

// Runs run_or_exit in a child process, as the program's main does, and reports how it ended.
Exit run_in_child(LaunchConfig const& config, std::vector<std::string> arguments)
{
    // If pipe creation fails, the default Exit is returned: status -1 and empty err.
    int err_pipe[2];
    if (::pipe(err_pipe) != 0)
        return {};
    pid_t pid = ::fork();
    // In the child, stderr (fd 2) is pointed at the pipe's write end, and the unused read end is
    // closed.
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        ::close(err_pipe[0]);
        // The argv entries point into the child's own copy of `arguments`, and a trailing nullptr
        // ends the list as in main's argv. The count passed excludes that terminator.
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        run_or_exit(config, static_cast<int>(arguments.size()), argv.data());
    }
    ::close(err_pipe[1]);
    Exit exit;
    char buffer[4096];
    ssize_t n;
    // stderr is drained before waitpid, so a child that writes a lot cannot stall on a full pipe
    // while the parent waits.
    while ((n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0)
        exit.err.append(buffer, static_cast<size_t>(n));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal maps to -1, so it can never be mistaken for a normal exit status.
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit;
}

// Loads the PNG through cairo and copies the 4-byte pixel at row y (via the stride) and column x.
// The result is masked to the low 24 bits, which drops the alpha byte of cairo's 32-bit pixel. If
// the load fails, a test failure is recorded and the function returns 0 without touching width or
// height.
uint32_t pixel_of_png(fs::path const& path, int x, int y, int* width = nullptr,
                      int* height = nullptr)
{
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
    uint32_t pixel = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        std::memcpy(&pixel,
                    cairo_image_surface_get_data(image) +
                        y * cairo_image_surface_get_stride(image) + x * 4,
                    4);
        if (width)
            *width = cairo_image_surface_get_width(image);
        if (height)
            *height = cairo_image_surface_get_height(image);
    }
    cairo_surface_destroy(image);
    return pixel & 0xFFFFFF;
}

// Rounds each 0–1 channel to 0–255 and packs them as 0xRRGGBB. For example, r = 1, g = 0, b = 0
// gives 0xFF0000, the form pixel_of_png returns. Alpha is ignored.
uint32_t rgb(Color c)
{
    auto channel = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// The config offers only the "history" scene and a 320×200 window size, which the shot's
// dimensions must match. The red app factory and blue scene factory tell the two launch paths
// apart.
LaunchConfig marker_config()
{
    LaunchConfig config;
    config.app_id = "dev.example.RunTest";
    config.scenes = {"history"};
    config.window_size = [] { return WindowSize{320, 200}; };
    config.app_factory = [] { return std::make_unique<Marker>(Color::from_hex(0xFF0000)); };
    config.scene_factory = [](LaunchArgs const&) {
        return std::make_unique<Marker>(Color::from_hex(0x0000FF));
    };
    return config;
}

TEST(RunOrExit, ShotRendersTheWindowSizedFrameWithoutAWindow)
{
    TempDir dir;
    // With DISPLAY unset, the shot must still render, since --shot needs no window.
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    fs::path shot = dir.path() / "shot.png";
    // With --theme dark, the background sampled outside the marker must match the dark theme's
    // window_background.
    auto exit = run_in_child(marker_config(), {"prog", "--shot", shot.string(), "--theme", "dark"});
    EXPECT_EQ(exit.status, 0) << exit.err;
    int width = 0, height = 0;
    EXPECT_EQ(pixel_of_png(shot, 5, 5, &width, &height), 0xFF0000u);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(pixel_of_png(shot, 100, 100), rgb(theme::Theme::dark().colors.window_background));

    // With a scene the scene factory builds the application.
    exit = run_in_child(marker_config(), {"prog", "--scene", "history", "--shot", shot.string()});
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(pixel_of_png(shot, 5, 5), 0x0000FFu);
    // With no --theme given, the light theme's background is expected.
    EXPECT_EQ(pixel_of_png(shot, 100, 100), rgb(theme::Theme::light().colors.window_background));

    // The shot's parent directory does not exist, so writing fails: status 1, and stderr names the
    // path.
    exit = run_in_child(marker_config(),
                        {"prog", "--shot", (dir.path() / "missing" / "shot.png").string()});
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("missing/shot.png"), std::string::npos) << exit.err;
}

TEST(RunOrExit, HandledRunsNeverOpenAWindow)
{
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    auto config = marker_config();
    config.claimed_flags = {"--do"};
    // The handler claims --do. The value "fail" yields a failed outcome; any other value counts as
    // handled.
    config.launch_args_handler = [](LaunchArgs const& args) {
        return args.value("--do") == "fail" ? LaunchOutcome::failed("it failed")
                                            : LaunchOutcome::handled();
    };
    EXPECT_EQ(run_in_child(config, {"prog", "--do", "it"}).status, 0);
    auto failed = run_in_child(config, {"prog", "--do", "fail"});
    EXPECT_EQ(failed.status, 1);
    // With no program name configured, the failure message is printed on its own with one trailing
    // newline.
    EXPECT_EQ(failed.err, "it failed\n");
}

TEST(RunOrExit, MessagesAndUsageNameTheProgramItWasGiven)
{
    TempDir dir;
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    auto config = marker_config();
    // Every message below must start with this configured name rather than argv[0] ("prog"). An
    // unknown argument exits 2 and prints the usage lines. A bare --call, an unwritable shot and a
    // run that cannot open a window each exit 1.
    config.identity.program_name = "example_tool";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> expected;
    } const cases[] = {
        {{"prog", "--bogus"},
         2,
         {"example_tool: unknown argument \"--bogus\"\n", "usage: example_tool [--scene NAME]",
          "       example_tool --call METHOD"}},
        {{"prog", "--call"}, 1, {"example_tool: usage: example_tool --call METHOD"}},
        {{"prog", "--shot", (dir.path() / "missing" / "shot.png").string()}, 1, {"example_tool: "}},
        {{"prog"}, 1, {"example_tool: cannot open a window"}},
    };
    for (auto const& c : cases) {
        auto exit = run_in_child(config, c.arguments);
        // The last argument is streamed so that a failing case can be identified.
        EXPECT_EQ(exit.status, c.status) << c.arguments.back();
        EXPECT_TRUE(exit.err.starts_with("example_tool: ")) << exit.err;
        for (auto const& text : c.expected)
            EXPECT_NE(exit.err.find(text), std::string::npos) << text << " in " << exit.err;
    }
}

TEST(RunOrExit, WindowWithoutADisplayIsAClearError)
{
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    // Both display variables are cleared, so opening a window must fail with status 1 and give "no
    // display" as the reason.
    testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    auto exit = run_in_child(marker_config(), {"prog"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("cannot open a window: no display"), std::string::npos) << exit.err;
}

} // namespace
} // namespace zarn_ui::launch
