// What the whole window costs: the busiest frame of the application on a real repository
// (app_frame_ms), the time from starting the program to its first frame on the large
// benchmark repository (app_open_ms), beside the snapshot load that is part of it, and the
// time from staging one file there to the frame that shows it staged (operation_to_frame_ms),
// beside the full load an operation's reload used to be (operation_full_load_ms).

#include "actions/real_repository.h"
#include "bench/bench_repository.h"
#include "bench/process.h"
#include "bench/timing.h"
#include "git/snapshot.h"
#include "runtime/state.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "ui/git_client_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace git_client;
using bench::Clock;
using bench::median;
using bench::seconds_since;
using bench::value_of;

std::string bench_repository(char const* kind)
{
    return git_client::bench::bench_repository(GIT_CLIENT_SOURCE_DIR, kind);
}

// The median paint of each screen at 1280 × 800 with warm caches; the busiest screen counts.
void report_frame(std::string const& repo)
{
    auto loaded = load_snapshot(repo);
    if (loaded.is_error()) {
        std::printf("app_frame_ms: unavailable (%s)\n", loaded.error().message().c_str());
        return;
    }
    auto harness = zarn_ui::headless::FrameHarness::new_with_theme(
        zarn_ui::state::State::create(),
        std::make_unique<GitClientApp>(std::move(loaded.value()), repo), 1280, 800,
        zarn_ui::theme::Theme::light());
    auto& app = static_cast<GitClientApp&>(harness.application());
    double busiest = 0;
    for (auto screen : {Screen::Changes, Screen::History, Screen::Branches}) {
        app.set_screen(screen);
        auto const times = bench::median_frame_times([&] { harness.render(); }, 1);
        busiest = std::max(busiest, times.wall_ms);
    }
    std::printf("app_frame_ms: %.2f\n", busiest);
    std::fflush(stdout);
}

// Start to first frame: the program renders its first window frame headlessly ("--shot") and
// ends, so the whole run is start-up, loading, one frame and writing a small PNG.
void report_open(std::string const& repo)
{
    std::string const program = std::string(GIT_CLIENT_BINARY_DIR) + "/app/git_client";
    std::string const command = "GIT_CLIENT_REPO='" + repo + "' '" + program +
                                "' --shot /tmp/git_client-bench-open.png >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::printf("app_open_ms: unavailable (the program failed)\n");
        return;
    }
    std::vector<double> opens;
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return;
        opens.push_back(seconds_since(start));
        start = Clock::now();
        (void)load_snapshot(repo);
        loads.push_back(seconds_since(start));
    }
    std::printf("app_open_ms: %.0f\n", median(opens) * 1000);
    std::printf("app_open_snapshot_load_ms: %.0f\n", median(loads) * 1000);
}

// Stages one changed file through the window's runner and paints the next frame, as a click
// on its Stage button does; the file is unstaged again between runs. One tracked file is
// changed for the measurement and put back afterwards.
void report_operation(std::string const& repo)
{
    std::string const file = value_of("git -C '" + repo + "' ls-files | head -n 1");
    if (file.empty()) {
        std::printf("operation_to_frame_ms: unavailable (no tracked file)\n");
        return;
    }
    std::string const full = repo + "/" + file;
    std::string const restore = "git -C '" + repo + "' checkout -q -- '" + file + "' && git -C '" +
                                repo + "' update-index -q --refresh";
    std::ofstream(full, std::ios::app) << "changed for the operation benchmark\n";

    auto opened = RealRepository::open(repo, repo);
    if (opened.is_error()) {
        std::printf("operation_to_frame_ms: unavailable (%s)\n", opened.error().message().c_str());
        (void)std::system(restore.c_str());
        return;
    }
    auto harness = zarn_ui::headless::FrameHarness::new_with_theme(
        zarn_ui::state::State::create(),
        std::make_unique<GitClientApp>(std::move(opened.value().loaded),
                                       std::move(opened.value().repository), WindowOptions{}),
        1280, 800, zarn_ui::theme::Theme::light());
    auto& app = static_cast<GitClientApp&>(harness.application());
    harness.render();

    std::vector<double> stages;
    for (int i = 0; i < 7; ++i) {
        auto const start = Clock::now();
        app.run_operation(StageFile{file});
        harness.render();
        stages.push_back(seconds_since(start));
        if (app.state().snapshot.staged.empty() || app.state().status_message) {
            std::printf("operation_to_frame_ms: unavailable (the file was not staged: %s)\n",
                        app.state().status_message.value_or("").c_str());
            break;
        }
        app.run_operation(UnstageFile{file});
        harness.render();
    }
    (void)std::system(restore.c_str());
    if (stages.size() == 7)
        std::printf("operation_to_frame_ms: %.0f\n", median(stages) * 1000);

    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
        auto const start = Clock::now();
        (void)load_snapshot(repo);
        loads.push_back(seconds_since(start));
    }
    std::printf("operation_full_load_ms: %.0f\n", median(loads) * 1000);
    std::fflush(stdout);
}

} // namespace

int main()
{
    char const* chosen = std::getenv("GIT_CLIENT_BENCH_FRAME_REPO");
    report_frame(chosen ? chosen : GIT_CLIENT_SOURCE_DIR);
    std::string const large = bench_repository("large");
    if (large.empty()) {
        std::printf("app_open_ms: unavailable (no benchmark repository)\n");
        return 0;
    }
    report_open(large);
    report_operation(large);
    return 0;
}
