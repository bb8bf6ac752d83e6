// labels: window
#include "runtime/persist.h"
#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/application.h"
#include "runtime/ui/display_scale.h"
#include "runtime/ui/event.h"
#include "runtime/ui/launch.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_loop.h"

#include "tests/runtime/ui/xvfb.h"
#include "tests/support/test_support.h"

#include <SDL.h>
#include <optional>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace zarn_ui::window {
namespace {

using event::Event;
using git_client::testing::TempDir;
using testing::ScopedEnv;
using testing::Xvfb;

// One X server for every test of this file.
class WindowTest : public ::testing::Test {
  protected:
    // One Xvfb server is started for the whole suite rather than for each test, and it is deleted
    // when the suite ends.
    static void SetUpTestSuite() { s_xvfb = new Xvfb(); }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    // Runs before each test and points DISPLAY at the shared server.
    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        m_display = std::make_unique<ScopedEnv>("DISPLAY", s_xvfb->display().c_str());
        // WAYLAND_DISPLAY is unset so that SDL picks the X11 driver, which
        // DeliversInputWithTheScaleFactor checks.
        m_wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr);
    }

    // The environment overrides are kept as members so they stay in effect for the whole test
    // body.
    static Xvfb* s_xvfb;
    std::unique_ptr<ScopedEnv> m_display;
    std::unique_ptr<ScopedEnv> m_wayland;
};
Xvfb* WindowTest::s_xvfb = nullptr;

// Ends a loop that stopped painting, so a fault shows as a failure instead of a hung test.
class Watchdog {
  public:
    // The thread waits up to 30 s for the destructor to report that the loop has finished. If it
    // times out, it marks fired and asks the app to close, which ends the loop.
    explicit Watchdog(app::App& handle)
        : m_thread([this, &handle] {
              std::unique_lock lock(m_mutex);
              // The predicate form guards against spurious wake-ups; wait_for returns false only
              // on a real timeout.
              if (!m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; })) {
                  m_fired = true;
                  handle.request_close();
              }
          })
    {
    }
    // m_finished is set under the lock before notifying, so the waiting thread cannot miss the
    // change. The join makes sure it has exited before the members go away.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool fired() const { return m_fired; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // This is atomic because the watchdog thread may write it while the test thread reads it
    // through fired().
    std::atomic<bool> m_fired{false};
    // Declared last so the mutex, condition variable and flags already exist when the thread
    // starts using them.
    std::thread m_thread;
};

// An application that records what the window hands it and acts through hooks the test sets.
class Probe final : public app::Application {
  public:
    std::vector<Event> events;
    // The last rect passed to layout, in whatever units the window loop hands over.
    Rect laid_out;
    int paints = 0;
    // The event count at the end of the last paint, which input_since_last_paint compares against.
    int events_at_last_paint = 0;
    std::function<void(Probe&, scene::Scene&)> on_paint;
    std::function<void(Probe&, Event const&)> on_event;
    std::function<bool(Probe&)> wants_frame;

    // Records the rect and returns false.
    bool layout(Rect const& rect) override
    {
        laid_out = rect;
        return false;
    }
    void paint(scene::Scene& scene) override
    {
        ++paints;
        EXPECT_EQ(scene.mode(), scene::FrameMode::Live);
        if (on_paint)
            on_paint(*this, scene);
        // The count is taken after on_paint runs, so inside on_paint input_since_last_paint still
        // compares against the previous paint.
        events_at_last_paint = static_cast<int>(events.size());
    }
    // Every event is recorded and reported as handled, whether or not a hook is set.
    bool event(Event const& e) override
    {
        events.push_back(e);
        if (on_event)
            on_event(*this, e);
        return true;
    }
    // Without a wants_frame hook, no frame is ever requested.
    bool frame_request() override { return wants_frame && wants_frame(*this); }
    bool input_since_last_paint() const
    {
        return static_cast<int>(events.size()) > events_at_last_paint;
    }
};

// SDL_PushEvent returns 1 once the event is queued. Any other result fails the test with SDL's
// error text.
void push(SDL_Event event)
{
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Each block sets its own environment, so the two failure cases do not affect each other.
TEST(WindowWithoutDisplay, OpeningFailsWithAClearMessage)
{
    {
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        auto opened = Window::open({});
        ASSERT_TRUE(opened.is_error());
        EXPECT_NE(opened.error().chain().find("no display"), std::string::npos)
            << opened.error().chain();
    }
    {
        // A display nobody serves: SDL would quietly draw into memory instead.
        ScopedEnv display("DISPLAY", ":947");
        // XDG_RUNTIME_DIR is unset as well as WAYLAND_DISPLAY, so only the X display can be tried,
        // and the error must name it.
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", nullptr);
        auto opened = Window::open({});
        ASSERT_TRUE(opened.is_error());
        EXPECT_NE(opened.error().chain().find(":947"), std::string::npos) << opened.error().chain();
    }
}

TEST_F(WindowTest, DeliversInputWithTheScaleFactor)
{
    WindowOptions options;
    options.title = "Window test";
    options.width = 400;
    options.height = 300;
    // With scale 2, the logical 400 × 300 becomes 800 × 600 device pixels.
    options.scale = 2;
    auto opened = Window::open(options);
    ASSERT_OK(opened);
    Window& window = *opened.value();
    EXPECT_EQ(window.pixel_width(), 800);
    EXPECT_EQ(window.pixel_height(), 600);
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

    Probe probe;
    app::App handle;
    handle.set_window_title("Before the loop");
    // Everything is queued on the first paint only, so the loop is already running when the input
    // arrives.
    probe.on_paint = [&](Probe& p, scene::Scene&) {
        // The input is queued only once; later paints return at once.
        if (p.paints != 1)
            return;
        // The title is changed while the loop runs; the Escape handler later checks that the
        // window picked it up.
        handle.set_window_title("Git Client");
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_d;
        e.key.keysym.mod = KMOD_LCTRL;
        push(e);
        e = {};
        e.type = SDL_TEXTINPUT;
        std::strcpy(e.text.text, "\xC3\xA9");
        push(e);
        e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 200;
        e.motion.y = 100;
        push(e);
        e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.clicks = 2;
        e.button.x = 20;
        e.button.y = 40;
        push(e);
        e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = 1;
        e.wheel.preciseY = 1;
        push(e);
        e = {};
        e.type = SDL_KEYUP;
        e.key.keysym.sym = SDLK_ESCAPE;
        push(e);
    };
    // The Escape key-up is the last event queued, so closing there ends the loop after all the
    // other input has been delivered.
    probe.on_event = [&](Probe&, Event const& e) {
        if (e.kind == Event::Kind::KeyUp && e.key == event::Key::Escape) {
            EXPECT_EQ(window.title(), "Git Client");
            handle.request_close();
        }
    };
    auto state = state::State::create();
    {
        Watchdog watchdog(handle);
        // Returns once the app's close request is handled, or once the watchdog forces a close.
        run_event_loop(window, probe, handle, state, theme::Theme::light());
        ASSERT_FALSE(watchdog.fired()) << "the loop stopped before the input arrived";
    }
    // Layout gets the 400 × 300 logical size, not the 800 × 600 device pixels.
    EXPECT_EQ(probe.laid_out, (Rect{0, 0, 400, 300})) << "layout is in logical pixels";

    auto find = [&](auto predicate) -> Event const* {
        for (auto const& e : probe.events)
            if (predicate(e))
                return &e;
        return nullptr;
    };
    auto const* key = find([](Event const& e) { return e.kind == Event::Kind::KeyDown; });
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key, event::Key::Character);
    EXPECT_EQ(key->character, U'd');
    EXPECT_TRUE(key->modifiers.ctrl);
    auto const* text = find([](Event const& e) { return e.kind == Event::Kind::Text; });
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "\xC3\xA9");
    auto const* move =
        find([](Event const& e) { return e.kind == Event::Kind::PointerMove && e.x == 200; });
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->scale, 2);
    // The motion at device (200, 100) divided by scale 2 gives logical (100, 50).
    EXPECT_EQ(move->logical_position(), (Point{100, 50}));
    auto const* press = find([](Event const& e) { return e.kind == Event::Kind::PointerDown; });
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->button, event::PointerButton::Primary);
    EXPECT_EQ(press->clicks, 2);
    // The press at device (20, 40) becomes logical (10, 20), and the double-click count comes
    // through unchanged.
    EXPECT_EQ(press->logical_position(), (Point{10, 20}));
    auto const* wheel = find([](Event const& e) { return e.kind == Event::Kind::Wheel; });
    ASSERT_NE(wheel, nullptr);
    // The upward wheel value of +1 is delivered as wheel_y −1.
    EXPECT_EQ(wheel->wheel_y, -1) << "scrolling up moves towards the start";
}

TEST_F(WindowTest, PaintsWhileAskedAndWhenAPainterAsksForATime)
{
    // A 200 × 150 window at scale 1.
    auto opened = Window::open({"Frames", 200, 150, 1, true, false, true});
    ASSERT_OK(opened);
    Probe probe;
    app::App handle;
    // The first frame asks for another a little later; after it, the frame-request hook asks for
    // three frames in a row; then nothing asks and the loop would sleep, so the probe closes it.
    bool woke_for_request = false;
    int requested_frames = 0;
    // Stores whatever type scene.now() returns, so the deadline can be compared with later frame
    // times.
    std::optional<decltype(std::declval<scene::Scene&>().now())> wake_at;
    // Paint 1 asks for a frame 50 ms later. Frames before that deadline are ignored, and then
    // three frames requested through frame_request are counted.
    probe.on_paint = [&](Probe& p, scene::Scene& scene) {
        if (p.paints == 1) {
            wake_at = scene.now() + std::chrono::milliseconds(50);
            scene.request_frame_at(*wake_at);
            return;
        }
        if (!woke_for_request) {
            // Window-system events arriving late on a busy machine may bring a frame sooner;
            // the frame asked for must still come at its time.
            if (scene.now() >= *wake_at)
                woke_for_request = true;
            return;
        }
        // Frames caused by input are not counted, so only frames the hook asked for reach three.
        if (!p.input_since_last_paint() && ++requested_frames == 3)
            handle.request_close();
    };
    // The hook asks only after the timed frame has come and while fewer than three frames have
    // been counted, after which the loop would sleep.
    probe.wants_frame = [&](Probe&) { return woke_for_request && requested_frames < 3; };
    auto state = state::State::create();
    {
        Watchdog watchdog(handle);
        run_event_loop(*opened.value(), probe, handle, state, theme::Theme::dark());
        EXPECT_FALSE(watchdog.fired()) << "the loop stopped painting: woke " << woke_for_request
                                       << ", " << requested_frames << " requested frames";
    }
    EXPECT_TRUE(woke_for_request);
    EXPECT_EQ(requested_frames, 3);
}

TEST_F(WindowTest, AnotherThreadCanAskForAFrameOfAnIdleWindow)
{
    auto opened = Window::open({"Asked", 200, 150, 1, true, false, true});
    ASSERT_OK(opened);
    Probe probe;
    app::App handle;
    // After the first frame nothing asks for another and the loop sleeps, until background
    // work asks from its own thread.
    std::thread worker;
    // This is atomic because the worker thread sets it while the paint hook reads it on the loop's
    // thread.
    std::atomic<bool> requested{false};
    int frames_after_request = 0;
    probe.on_paint = [&](Probe& p, scene::Scene&) {
        if (p.paints == 1) {
            // The worker captures by reference and is joined after the loop ends, so the handle
            // and the flag outlive it.
            worker = std::thread([&handle, &requested] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                requested = true;
                handle.request_frame();
            });
            return;
        }
        // Window-system events may bring frames before the request, never one after it.
        if (requested && ++frames_after_request == 1)
            handle.request_close();
    };
    // requested is set before request_frame, so the frame that request produces sees it as true.
    auto state = state::State::create();
    {
        Watchdog watchdog(handle);
        run_event_loop(*opened.value(), probe, handle, state, theme::Theme::dark());
        EXPECT_FALSE(watchdog.fired()) << "the request did not wake the loop";
    }
    // The thread is started only on the first paint, so it is joined only if it exists.
    if (worker.joinable())
        worker.join();
    // Exactly one frame counts after the request, because the first one closes the loop.
    EXPECT_EQ(frames_after_request, 1);
}

TEST_F(WindowTest, CloseAsksTheHookAndRunWindowKeepsTheWindowSize)
{
    TempDir dir;
    // XDG_STATE_HOME points at a fresh temporary directory, so the remembered window state starts
    // empty for this test.
    ScopedEnv state_home("XDG_STATE_HOME", dir.str().c_str());
    // GDK_SCALE is unset so that the laid-out size matches the configured size with no scaling.
    ScopedEnv gdk_scale("GDK_SCALE", nullptr);

    int close_asks = 0;
    int setups = 0;
    std::vector<std::string> built;
    Rect laid_out;
    launch::LaunchConfig config;
    config.app_id = "dev.example.WindowTest";
    config.scenes = {"history"};
    config.window_size = [] { return launch::WindowSize{640, 400}; };
    config.persistence_opener = persist::open;
    // The hook refuses the first close and allows the second, since its counter must reach 2.
    config.may_close = [&] { return ++close_asks >= 2; };
    auto make_probe = [&](std::string how) {
        built.push_back(how);
        auto probe = std::make_unique<Probe>();
        probe->on_paint = [&](Probe& p, scene::Scene&) {
            laid_out = p.laid_out;
            if (p.paints != 1)
                return;
            // The first close is refused by the hook, the second allowed.
            SDL_Event quit{};
            // Two quit events are queued on the first paint: one is refused and one accepted.
            quit.type = SDL_QUIT;
            push(quit);
            push(quit);
        };
        return probe;
    };
    // Without a scene argument the app factory builds the app. With "--scene", the scene factory
    // gets the parsed arguments.
    config.app_factory = [&] { return make_probe("factory"); };
    config.scene_factory = [&](launch::LaunchArgs const& args) {
        return make_probe("scene " + *args.scene());
    };
    config.setup = [&](app::App& app) {
        ++setups;
        app.set_window_title("Git Client");
    };

    std::vector<std::string> flags;
    auto with_scene = launch::LaunchArgs::parse(std::vector<char const*>{"--scene", "history"},
                                                flags, config.scenes);
    ASSERT_OK(with_scene);
    // The first run passes a scene, so only the scene factory should be used.
    ASSERT_OK(run_window(config, with_scene.value()));
    EXPECT_EQ(built, (std::vector<std::string>{"scene history"}));
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(close_asks, 2);
    // With nothing remembered yet, the window opens at window_size's 640 × 400.
    EXPECT_EQ(laid_out, (Rect{0, 0, 640, 400}));

    // Reopens the persisted document written by the run to read back the size it saved.
    auto doc = persist::open(config.app_id);
    ASSERT_OK(doc);
    auto window = doc.value()->get(doc.value()->root(), "window").value().as_map();
    ASSERT_TRUE(window);
    // Width and height are stored as text and the maximized state as a bool, all under a "window"
    // map at the root.
    EXPECT_EQ(doc.value()->get(*window, "width").value().as_text(), "640");
    EXPECT_EQ(doc.value()->get(*window, "height").value().as_text(), "400");
    EXPECT_EQ(doc.value()->get(*window, "maximized").value().as_bool(), false);

    // The next start opens at the remembered size, whatever the default says.
    (void)doc.value()->put_text(*window, "width", "720");
    // The edit is flushed so the next run_window sees the width of 720.
    ASSERT_OK(doc.value()->flush());
    // The default size is changed to 1280 × 800, so a result of 720 × 400 can only come from the
    // remembered state.
    config.window_size = [] { return launch::WindowSize{1280, 800}; };
    close_asks = 0;
    auto plain = launch::LaunchArgs::parse(std::vector<char const*>{}, flags, config.scenes);
    ASSERT_OK(plain);
    ASSERT_OK(run_window(config, plain.value()));
    EXPECT_EQ(built.back(), "factory");
    // Remembered width 720 with remembered height 400 shows the stored size overrides the new
    // default.
    EXPECT_EQ(laid_out, (Rect{0, 0, 720, 400}));
}

TEST(DisplayScale, OneSourceDecides)
{
    struct Case {
        char const* name;
        ScaleSources sources;
        double scale;
        char const* source;
    };
    // The sources are given in priority order: setting, GDK_SCALE, Xft.dpi. The first one that
    // holds a usable value decides, and "default" means scale 1.
    Case const cases[] = {
        {"nothing set", {}, 1, "default"},
        {"setting", {"1.5", "2", "192"}, 1.5, "setting"},
        {"setting out of range falls through", {"9", "2", std::nullopt}, 2, "GDK_SCALE"},
        {"setting not a number falls through", {"big", std::nullopt, "144"}, 1.5, "Xft.dpi"},
        {"GDK_SCALE beats Xft.dpi", {std::nullopt, "2", "96"}, 2, "GDK_SCALE"},
        {"GDK_SCALE must be whole", {std::nullopt, "1.5", std::nullopt}, 1, "default"},
        {"Xft.dpi 192", {std::nullopt, std::nullopt, "192"}, 2, "Xft.dpi"},
        {"Xft.dpi rounds to quarters", {std::nullopt, std::nullopt, "120"}, 1.25, "Xft.dpi"},
        {"Xft.dpi below 96 is ignored", {std::nullopt, std::nullopt, "72"}, 1, "default"},
        {"Xft.dpi garbage", {std::nullopt, std::nullopt, "lots"}, 1, "default"},
    };
    for (auto const& c : cases) {
        auto choice = choose_scale(c.sources);
        EXPECT_EQ(choice.scale, c.scale) << c.name;
        EXPECT_EQ(choice.source, c.source) << c.name;
    }
    // The value is found on its own resource line among others, with the tab after the colon
    // skipped.
    EXPECT_EQ(xft_dpi_from_resources("Xcursor.size:\t24\nXft.dpi:\t192\nXft.hinting:\t1\n"), "192");
    // A line with no tab and no trailing newline still parses.
    EXPECT_EQ(xft_dpi_from_resources("Xft.dpi:144"), "144");
    // A key that only begins with "Xft.dpi" does not match.
    EXPECT_EQ(xft_dpi_from_resources("Xft.dpix:\t1\n"), std::nullopt);
    EXPECT_EQ(xft_dpi_from_resources(""), std::nullopt);
}

} // namespace
} // namespace zarn_ui::window
