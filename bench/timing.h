#pragma once

// Timing helpers shared by the benchmarks: the time since a start, the median of a run of
// samples, and the median time of a warm frame by the wall clock and by the painting thread's
// processor time (which a busy shared machine does not inflate).

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace git_client::bench {

using Clock = std::chrono::steady_clock;

// The wall-clock time since `start`, in milliseconds.
inline double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The wall-clock time since `start`, in seconds.
inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The middle value of `values` (the upper one of the two middles for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The processor time this thread has used, in milliseconds.
inline double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct FrameTimes {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// Calls `render` `warm` times untimed, then `samples` times timed; the medians of those.
template<typename Render>
FrameTimes median_frame_times(Render&& render, int warm = 10, int samples = 200)
{
    for (int i = 0; i < warm; ++i)
        render();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < samples; ++i) {
        auto const start = std::chrono::steady_clock::now();
        double const cpu_start = thread_cpu_ms();
        render();
        cpu.push_back(thread_cpu_ms() - cpu_start);
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return {median(std::move(wall)), median(std::move(cpu))};
}

} // namespace git_client::bench
