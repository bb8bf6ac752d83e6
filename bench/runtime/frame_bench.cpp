// A busy 1280 × 800 frame painted headlessly with a warm layout cache.
#include "bench/runtime/busy_frame.h"

#include "bench/timing.h"

#include "runtime/state.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace zarn_ui;

namespace {

// Each harness gets a fresh runtime state and a new BusyFrameApp on a 1280 by 800 frame in the
// given theme.
headless::FrameHarness make_harness(theme::Theme theme)
{
    return headless::FrameHarness::new_with_theme(state::State::create(),
                                                  std::make_unique<bench::BusyFrameApp>(), 1280,
                                                  800, std::move(theme));
}

void busy_frame(benchmark::State& state)
{
    auto harness = make_harness(theme::Theme::light());
    // A render before the timed loop fills the layout cache, so timed frames measure the warm
    // path.
    harness.render();
    for (auto _ : state)
        harness.render();
    auto stats = harness.text().stats();
    // The warm-up frame is counted too, hence iterations + 1; 100 shaped layouts over 99 timed
    // frames and the warm-up gives 1.0.
    state.counters["shaped_per_frame"] =
        static_cast<double>(stats.layouts_shaped) / (state.iterations() + 1.0);
}
BENCHMARK(busy_frame)->Unit(benchmark::kMillisecond);

void busy_frame_cold_cache(benchmark::State& state)
{
    auto harness = make_harness(theme::Theme::light());
    for (auto _ : state) {
        // Emptying the cache before each render makes every frame shape all its text again.
        harness.text().clear_cache();
        harness.render();
    }
}
BENCHMARK(busy_frame_cold_cache)->Unit(benchmark::kMillisecond);

void busy_frame_at_scale_two(benchmark::State& state)
{
    auto harness = make_harness(theme::Theme::dark());
    harness.set_scale(2);
    harness.render();
    for (auto _ : state)
        harness.render();
}
BENCHMARK(busy_frame_at_scale_two)->Unit(benchmark::kMillisecond);

// The figure the project tracks: the median of many warm frames.
double median_frame_ms()
{
    auto harness = make_harness(theme::Theme::light());
    // Uses a new harness apart from the registered benchmarks and reports the median wall time of
    // repeated renders.
    return git_client::bench::median_frame_times([&] { harness.render(); }).wall_ms;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after all registered benchmarks have run, as one line that scripts can read.
    std::printf("runtime_frame_ms: %.2f\n", median_frame_ms());
    return 0;
}
