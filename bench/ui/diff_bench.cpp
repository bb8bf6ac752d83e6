// The Changes screen at 1280 × 800 showing one file's diff scrolled to its middle, painted
// headlessly with warm caches, in both layouts: a 20,000-line diff against a 200-line one.
// Painting must not cost more for the longer diff.
#include "git/snapshot.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "ui/git_client_app.h"

#include "bench/timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using git_client::GitClientApp;
using git_client::bench::FrameTimes;
using zarn_ui::headless::FrameHarness;

namespace {

// A C file's patch of about `lines` lines: hunks of context around replaced lines.
std::string c_patch(size_t lines)
{
    // The patch opens with four file header lines, and `written` starts at four to count them
    // toward `lines`.
    std::string patch = "diff --git a/src/big.c b/src/big.c\nindex 1111111..2222222 100644\n"
                        "--- a/src/big.c\n+++ b/src/big.c\n";
    size_t written = 4;
    // Hunks are added until `written` reaches `lines`, so the last hunk can be cut short. For
    // example, with `lines` = 200, nine full hunks of 21 lines bring `written` to 193, and the
    // tenth stops after its header and six body lines.
    for (size_t hunk = 0; written < lines; ++hunk) {
        // Hunks start 40 lines apart in the numbering (1, 41, 81, …), so their ranges never
        // overlap.
        size_t const start = hunk * 40 + 1;
        patch += "@@ -" + std::to_string(start) + ",20 +" + std::to_string(start) +
                 ",20 @@ static int step_" + std::to_string(hunk) + "(struct state *s)\n";
        ++written;
        for (size_t k = 0; k < 20 && written < lines; ++k, ++written) {
            std::string const n = std::to_string(start + k);
            // Over each run of five body lines, k % 5 == 1 gives a removed line, 2 an added one,
            // and the other three context. A full hunk of 20 body lines therefore holds 4 removed,
            // 4 added and 12 context lines, and each removed line is followed directly by an added
            // one.
            switch (k % 5) {
            case 1:
                // Old and new lines carry different literals, and the old ones a trailing comment,
                // so the painted lines mix several kinds of text.
                patch += "-    s->value_" + n + " = compute(s, 0x" + n + "); // old\n";
                break;
            case 2:
                patch += "+    s->value_" + n + " = compute(s, \"" + n + "\", 1.5e3);\n";
                break;
            default:
                patch += "     if (s->count > " + n + ") return Error_" + n + ";\n";
                break;
            }
        }
    }
    return patch;
}

// One unstaged file whose parsed diff is stored under its path for the Unstaged side, read as C.
git_client::LoadedSnapshot snapshot_with_diff(size_t lines)
{
    git_client::LoadedSnapshot loaded;
    git_client::FileEntry entry;
    entry.path = "src/big.c";
    loaded.snapshot.unstaged.push_back(entry);
    loaded.diffs.set(entry.path, git_client::DiffSide::Unstaged,
                     git_client::parse_file_diff(entry.path, "c", c_patch(lines)));
    return loaded;
}

// Holds a harness painting the Changes screen for one diff, scrolled to its middle and already
// warmed.
struct DiffWindow {
    DiffWindow(size_t lines, git_client::DiffLayout layout)
        : harness(FrameHarness::new_with_theme(
              zarn_ui::state::State::create(),
              std::make_unique<GitClientApp>(snapshot_with_diff(lines), std::nullopt), 1280, 800,
              zarn_ui::theme::Theme::light()))
    {
        // One frame is painted before the key is sent and the state is read, so the window exists
        // first.
        harness.render();
        // The 'd' key is sent only when the split layout is wanted; the unified layout gets no
        // key.
        if (layout == git_client::DiffLayout::Split)
            harness.send_event(zarn_ui::event::Event::character_key(U'd'));
        auto& state = static_cast<GitClientApp&>(harness.application()).state();
        // Half the diff's lines times the row height. For 20,000 lines, that is 10,000 rows down.
        state.diff_scroll = static_cast<double>(lines / 2) * state.metrics.diff_row_height;
        // Warm the text and highlight caches.
        for (int i = 0; i < 10; ++i)
            harness.render();
    }

    // Owns the application through the harness for as long as the window lives.
    FrameHarness harness;
};

void diff_frame(benchmark::State& state)
{
    // The second argument is the layout as a number and the first is the line count; the Args
    // lists below use 0 and 1 for the two layouts.
    auto const layout = static_cast<git_client::DiffLayout>(state.range(1));
    DiffWindow window(static_cast<size_t>(state.range(0)), layout);
    for (auto _ : state)
        window.harness.render();
}
// Four cases: each layout with a short and a long diff.
BENCHMARK(diff_frame)
    ->ArgNames({"lines", "layout"})
    ->Args({200, 0})
    ->Args({20000, 0})
    ->Args({200, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// The figure the project tracks: the median of many frames, in wall time and in the painting
// thread's processor time (which a busy shared machine does not inflate).
FrameTimes median_frame_ms(size_t lines, git_client::DiffLayout layout)
{
    DiffWindow window(lines, layout);
    // No extra warm frames: the DiffWindow constructor has already painted eleven.
    return git_client::bench::median_frame_times([&] { window.harness.render(); }, 0);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Starts at zero and keeps the larger median of the long diffs over both layouts.
    FrameTimes worst;
    for (auto layout : {git_client::DiffLayout::Unified, git_client::DiffLayout::Split}) {
        char const* name = layout == git_client::DiffLayout::Unified ? "unified" : "split";
        FrameTimes const small = median_frame_ms(200, layout);
        FrameTimes const large = median_frame_ms(20000, layout);
        worst.wall_ms = std::max(worst.wall_ms, large.wall_ms);
        worst.cpu_ms = std::max(worst.cpu_ms, large.cpu_ms);
        // The cpu ratio divides the long diff's processor time by the short one's, so a value near
        // 1 means the longer diff costs no more to paint.
        std::printf("diff_frame_ms_%s: %.2f wall, %.2f cpu (200 lines: %.2f wall, %.2f cpu; "
                    "cpu ratio %.2f)\n",
                    name, large.wall_ms, large.cpu_ms, small.wall_ms, small.cpu_ms,
                    large.cpu_ms / small.cpu_ms);
    }
    // These two summary lines report the slower layout for the long diff.
    std::printf("diff_frame_ms: %.2f\n", worst.wall_ms);
    std::printf("diff_frame_cpu_ms: %.2f\n", worst.cpu_ms);
    return 0;
}
