// The Changes screen at 1280 × 800 with 10,000 changed files in its column (2,000 staged, 6,000
// unstaged, 2,000 untracked), scrolled to the middle of the list, painted headlessly with warm
// caches; and the same screen with 100 files, which the large list should cost no more than.
#include "runtime/state.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "ui/git_client_app.h"

#include "bench/timing.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using git_client::ChangeArea;
using git_client::ChangeKind;
using git_client::FileEntry;
using git_client::GitClientApp;
using git_client::LoadedSnapshot;
using git_client::bench::FrameTimes;
using zarn_ui::headless::FrameHarness;

FileEntry entry(size_t n, ChangeArea area, ChangeKind kind)
{
    FileEntry file;
    file.path =
        "src/module_" + std::to_string(n % 97) + "/nested/file_" + std::to_string(n) + ".rs";
    file.additions = static_cast<uint32_t>(n % 120);
    file.deletions = static_cast<uint32_t>(n % 17);
    file.area = area;
    file.kind = kind;
    return file;
}

// `count` changed files: a fifth staged, three fifths unstaged, a fifth untracked.
LoadedSnapshot changed_files(size_t count)
{
    LoadedSnapshot loaded;
    auto& snapshot = loaded.snapshot;
    snapshot.name = "bench";
    snapshot.head = "main";
    snapshot.user_name = "Bench Author";
    snapshot.user_email = "bench@example.com";
    for (size_t i = 0; i < count; ++i) {
        if (i % 5 == 0)
            snapshot.staged.push_back(entry(i, ChangeArea::Staged, ChangeKind::Modified));
        else if (i % 5 == 4)
            snapshot.untracked.push_back(entry(i, ChangeArea::Untracked, ChangeKind::Untracked));
        else
            snapshot.unstaged.push_back(entry(i, ChangeArea::Unstaged, ChangeKind::Modified));
    }
    return loaded;
}

// The window scrolled so that the middle of the list is in view, with a file there selected.
FrameHarness make_harness(size_t count)
{
    auto app = std::make_unique<GitClientApp>(changed_files(count), std::nullopt);
    auto& state = app->state();
    state.commit_input.set_text("A message, so that the Commit button is live");
    auto harness = FrameHarness::new_with_theme(zarn_ui::state::State::create(), std::move(app),
                                                1280, 800, zarn_ui::theme::Theme::light());
    harness.render();
    auto& warm = static_cast<GitClientApp&>(harness.application()).state();
    size_t const middle = warm.snapshot.unstaged.size() / 2;
    warm.selection = git_client::ChangeSelection{ChangeArea::Unstaged, middle};
    // Rows are 34 pixels apart in the default theme; the exact offset does not matter.
    warm.file_list_scroll = static_cast<double>(warm.snapshot.staged.size() + middle) * 34;
    return harness;
}

// The medians of many warm frames, by the clock on the wall and by this thread's processor
// time (painting runs on this one thread; on a loaded machine the wall clock also counts the
// time other processes had the processor).
FrameTimes median_frame_times(FrameHarness& harness)
{
    return git_client::bench::median_frame_times([&] { harness.render(); });
}

void file_list_frame(benchmark::State& state)
{
    auto harness = make_harness(static_cast<size_t>(state.range(0)));
    harness.render();
    for (auto _ : state)
        harness.render();
}
BENCHMARK(file_list_frame)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto large = make_harness(10000);
    auto small = make_harness(100);
    FrameTimes const large_times = median_frame_times(large);
    FrameTimes const small_times = median_frame_times(small);
    std::printf("file_list_frame_ms: %.2f\n", large_times.wall_ms);
    std::printf("file_list_frame_cpu_ms: %.2f\n", large_times.cpu_ms);
    std::printf("file_list_frame_100_files_ms: %.2f\n", small_times.wall_ms);
    std::printf("file_list_frame_100_files_cpu_ms: %.2f\n", small_times.cpu_ms);
    return 0;
}
