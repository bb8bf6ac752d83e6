// An idle window under Xvfb: how much CPU the process uses while nothing happens, and what a
// painted and presented frame costs there. Then the same idle window again, in a D-Bus session
// of its own with an accessibility bus running, so that the window serves AT-SPI requests.
//
//   runtime_idle_bench    prints runtime_idle_cpu_percent and, when dbus-run-session and the
//                         bus launcher are installed,
//                         runtime_idle_cpu_percent_with_accessibility_bus
#include "bench/runtime/busy_frame.h"

#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/atspi_bridge.h"
#include "runtime/ui/theme.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_loop.h"
#include "tests/runtime/ui/xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace zarn_ui;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr char const* bus_launcher = "/usr/libexec/at-spi-bus-launcher";
constexpr char const* with_bus_argument = "--accessibility-bus";
constexpr int bus_idle_seconds = 10;

// Runs this program again with `with_bus_argument` in a D-Bus session of its own, in which the
// accessibility bus launcher runs. False when that cannot be set up here.
bool run_with_accessibility_bus(char const* self)
{
    if (::access(bus_launcher, X_OK) != 0 ||
        std::system("command -v dbus-run-session >/dev/null") != 0)
        return false;
    std::string const command = std::string("dbus-run-session -- sh -c '") + bus_launcher +
                                " --launch-immediately >/dev/null 2>&1 & exec \"$0\" " +
                                with_bus_argument + "' '" + self + "'";
    return std::system(command.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool const with_bus = argc > 1 && std::strcmp(argv[1], with_bus_argument) == 0;
    if (with_bus) {
        // The launcher starts beside this process; give it the time it needs.
        auto const deadline = Clock::now() + std::chrono::seconds(10);
        while (!a11y::accessibility_bus_present() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!a11y::accessibility_bus_present()) {
            std::fprintf(stderr, "runtime_idle_bench: the accessibility bus did not start\n");
            return 1;
        }
    }

    testing::Xvfb xvfb;
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "runtime_idle_bench: Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");

    window::WindowOptions options;
    options.title = "Idle";
    auto window = window::Window::open(options);
    if (window.is_error()) {
        std::fprintf(stderr, "runtime_idle_bench: %s\n", window.error().chain().c_str());
        return 1;
    }

    bench::BusyFrameApp application;
    int const busy_frames = with_bus ? 10 : 120;
    application.want_frames(busy_frames);
    app::App handle;
    auto state = state::State::create();

    double idle_percent = 0;
    double window_frame_ms = 0;
    int idle_paints = 0;
    std::thread observer([&] {
        // The loop paints the requested frames back to back, then has nothing to do.
        auto busy_start = Clock::now();
        double busy_cpu_start = cpu_seconds();
        while (application.paints() < busy_frames)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double busy_wall = std::chrono::duration<double>(Clock::now() - busy_start).count();
        window_frame_ms = (cpu_seconds() - busy_cpu_start) * 1000 / busy_frames;
        (void)busy_wall;

        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int paints_before = application.paints();
        double cpu_start = cpu_seconds();
        auto wall_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(with_bus ? bus_idle_seconds : 4));
        double cpu = cpu_seconds() - cpu_start;
        double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        idle_paints = application.paints() - paints_before;
        idle_percent = cpu / wall * 100;
        handle.request_close();
    });
    window::run_event_loop(*window.value(), application, handle, state, theme::Theme::light());
    observer.join();

    if (with_bus) {
        std::printf("runtime_idle_frames_with_accessibility_bus: %d\n", idle_paints);
        std::printf("runtime_idle_cpu_percent_with_accessibility_bus: %.2f (over %d s)\n",
                    idle_percent, bus_idle_seconds);
        return 0;
    }
    std::printf("runtime_window_frame_cpu_ms: %.2f (paint, upload and present under Xvfb)\n",
                window_frame_ms);
    std::printf("runtime_idle_frames: %d\n", idle_paints);
    std::printf("runtime_idle_cpu_percent: %.2f\n", idle_percent);
    std::fflush(stdout);
    if (!run_with_accessibility_bus(argv[0]))
        std::printf("runtime_idle_cpu_percent_with_accessibility_bus: not measured (no "
                    "dbus-run-session or accessibility bus launcher)\n");
    return 0;
}
