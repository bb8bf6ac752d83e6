// The History screen with 400 commits on a graph eight lanes wide, scrolled to its middle, and
// the Branches screen with 2,000 branches and 500 tags, painted headlessly at 1280 × 800 with
// warm caches.
#include "runtime/state.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "ui/git_client_app.h"
#include "ui/history_view.h"

#include "bench/timing.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using git_client::GitClientApp;
using git_client::LoadedSnapshot;
using zarn_ui::headless::FrameHarness;

// A 40-digit hexadecimal commit id made from `n`, so the same `n` always gives the same id.
std::string fake_id(size_t n)
{
    char buffer[41];
    // %040zx pads with zeros to forty hexadecimal digits, and the 41-byte buffer holds them plus
    // the terminator.
    std::snprintf(buffer, sizeof buffer, "%040zx", n * 2654435761u + 17);
    return buffer;
}

// Eight interleaved lines of history that merge into each other every ten commits.
std::vector<git_client::CommitEntry> wide_commits(size_t count)
{
    std::vector<git_client::CommitEntry> commits;
    constexpr size_t lanes = 8;
    // Commit i's first parent is commit i + 8, so commits 0, 8, 16, … form one chain, 1, 9, 17, …
    // the next, and so on for eight chains.
    for (size_t i = 0; i < count; ++i) {
        git_client::CommitEntry commit;
        commit.id = fake_id(i);
        commit.summary = "Commit number " + std::to_string(i) + " changes something worth reading";
        commit.author_name = "Author " + std::to_string(i % 7);
        commit.author_email = "author" + std::to_string(i % 7) + "@example.com";
        commit.relative_time = std::to_string(i) + " hours ago";
        // The last eight commits have no parent, since i + 8 would fall past the end.
        if (i + lanes < count)
            commit.parents.push_back(fake_id(i + lanes));
        // Every tenth commit also takes its neighbour i + 1 as a second parent, joining two
        // chains. For example, commit 10 has parents 18 and 11.
        if (i % 10 == 0 && i + 1 < count)
            commit.parents.push_back(fake_id(i + 1));
        // Branch labels go on every 25th commit and tags on every 40th; commits such as 0 and 200
        // get both.
        if (i % 25 == 0)
            commit.refs.push_back({"branch-" + std::to_string(i), git_client::RefKind::Branch});
        if (i % 40 == 0)
            commit.refs.push_back({"v" + std::to_string(i), git_client::RefKind::Tag});
        commits.push_back(std::move(commit));
    }
    return commits;
}

LoadedSnapshot wide_history()
{
    LoadedSnapshot loaded;
    loaded.snapshot.name = "bench";
    loaded.snapshot.head = "main";
    // The 400 commits that history_frame and the printed history_frame_ms measure.
    loaded.snapshot.commits = wide_commits(400);
    return loaded;
}

// The same history 20,000 commits long, the pages past the first 400 held by the list, scrolled
// near its end.
FrameHarness long_history_harness()
{
    // The snapshot holds the first 400 commits; the other 19,600 are handed to add_history_page
    // starting at index 400.
    constexpr size_t count = 20000;
    auto commits = wide_commits(count);
    LoadedSnapshot loaded;
    loaded.snapshot.name = "bench";
    loaded.snapshot.head = "main";
    loaded.snapshot.commits.assign(commits.begin(), commits.begin() + 400);
    auto app = std::make_unique<GitClientApp>(std::move(loaded), std::nullopt);
    auto& state = app->state();
    // The screen is set before the harness is made, so its first frame already paints History.
    state.screen = git_client::Screen::History;
    git_client::add_history_page(state, 400, {commits.begin() + 400, commits.end()}, true);
    auto harness = FrameHarness::new_with_theme(zarn_ui::state::State::create(), std::move(app),
                                                1280, 800, zarn_ui::theme::Theme::light());
    harness.render();
    auto& warm = static_cast<GitClientApp&>(harness.application()).state();
    // The scroll is 19,000 rows times the row pitch (height plus gap), and commit 19,000 is
    // selected, a thousand rows from the end.
    warm.history_scroll = 19000 * (warm.metrics.history_row_height + warm.metrics.history_row_gap);
    warm.selected_commit = 19000;
    // One more frame is painted with the new scroll and selection before the harness is returned.
    harness.render();
    return harness;
}

// There are 2,000 branches, with branch-0 current and named as head. Ahead counts cycle 0–2 and
// behind counts 0–4. The 500 tags point at the same ids as branches 0 to 499, because both use
// fake_id(i).
LoadedSnapshot many_branches()
{
    LoadedSnapshot loaded;
    auto& snapshot = loaded.snapshot;
    snapshot.name = "bench";
    snapshot.head = "branch-0";
    for (size_t i = 0; i < 2000; ++i) {
        git_client::BranchEntry branch;
        branch.name = "branch-" + std::to_string(i);
        branch.target = fake_id(i);
        branch.is_current = i == 0;
        branch.ahead = static_cast<uint32_t>(i % 3);
        branch.behind = static_cast<uint32_t>(i % 5);
        snapshot.branches.push_back(std::move(branch));
    }
    for (size_t i = 0; i < 500; ++i)
        snapshot.tags.push_back(
            {"v1." + std::to_string(i), fake_id(i), "Release " + std::to_string(i)});
    return loaded;
}

// Builds a window on the given screen. Only History is then scrolled, to row 200 of 400 with
// commit 200 selected; Branches stays at the top.
FrameHarness make_harness(LoadedSnapshot loaded, git_client::Screen screen)
{
    auto app = std::make_unique<GitClientApp>(std::move(loaded), std::nullopt);
    auto& state = app->state();
    state.screen = screen;
    auto harness = FrameHarness::new_with_theme(zarn_ui::state::State::create(), std::move(app),
                                                1280, 800, zarn_ui::theme::Theme::light());
    harness.render();
    if (screen == git_client::Screen::History) {
        auto& warm = static_cast<GitClientApp&>(harness.application()).state();
        warm.history_scroll =
            200 * (warm.metrics.history_row_height + warm.metrics.history_row_gap);
        warm.selected_commit = 200;
    }
    return harness;
}

// Only the wall-clock median is reported for these screens; the processor time is dropped.
double median_frame_ms(FrameHarness& harness)
{
    return git_client::bench::median_frame_times([&] { harness.render(); }).wall_ms;
}

void history_frame(benchmark::State& state)
{
    auto harness = make_harness(wide_history(), git_client::Screen::History);
    // The loop is timed after only the single frame painted in make_harness, so its first
    // iterations may still fill caches.
    for (auto _ : state)
        harness.render();
}
BENCHMARK(history_frame)->Unit(benchmark::kMillisecond);

void branches_frame(benchmark::State& state)
{
    auto harness = make_harness(many_branches(), git_client::Screen::Branches);
    for (auto _ : state)
        harness.render();
}
BENCHMARK(branches_frame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto history = make_harness(wide_history(), git_client::Screen::History);
    // The lane count the app computed for the graph, printed beside the timings.
    auto const lanes = static_cast<GitClientApp&>(history.application()).state().graph.width;
    std::printf("history_graph_lanes: %zu\n", lanes);
    std::printf("history_frame_ms: %.2f\n", median_frame_ms(history));
    // The 20,000-commit case is measured only by this printed figure, not as a registered
    // benchmark.
    auto long_history = long_history_harness();
    std::printf("history_frame_20000_ms: %.2f\n", median_frame_ms(long_history));
    auto branches = make_harness(many_branches(), git_client::Screen::Branches);
    std::printf("branches_frame_ms: %.2f\n", median_frame_ms(branches));
    return 0;
}
