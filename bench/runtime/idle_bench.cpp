// An idle window under Xvfb: how much CPU the process uses while nothing happens, and what a
// painted and presented frame costs there.
#include "bench/runtime/busy_frame.h"

#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/theme.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_loop.h"
#include "tests/runtime/ui/xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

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

} // namespace

int main()
{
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
    constexpr int busy_frames = 120;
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
        std::this_thread::sleep_for(std::chrono::seconds(4));
        double cpu = cpu_seconds() - cpu_start;
        double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        idle_paints = application.paints() - paints_before;
        idle_percent = cpu / wall * 100;
        handle.request_close();
    });
    window::run_event_loop(*window.value(), application, handle, state, theme::Theme::light());
    observer.join();

    std::printf("runtime_window_frame_cpu_ms: %.2f (paint, upload and present under Xvfb)\n",
                window_frame_ms);
    std::printf("runtime_idle_frames: %d\n", idle_paints);
    std::printf("runtime_idle_cpu_percent: %.2f\n", idle_percent);
    return 0;
}
