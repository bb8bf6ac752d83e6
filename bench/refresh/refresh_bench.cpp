// Measures how quickly the window catches up with a change made outside it, and what watching
// costs while nothing changes, on the large benchmark repository.
//
//   refresh_bench           all figures
//   refresh_bench PATH      the same figures on another repository

#include "bench/bench_repository.h"
#include "bench/timing.h"
#include "git/live_refresh.h"
#include "git/snapshot.h"
#include "runtime/state.h"
#include "ui/git_client_app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace git_client;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The window's side of a live refresh: woken from the loader's and the monitor's threads, it
// ticks the application as the event loop would.
class Waker {
  public:
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_condition.notify_all();
    }
    // Waits until woken (at most `limit`); returns whether it was.
    bool wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        bool const woken = m_condition.wait_for(lock, limit, [this] { return m_woken; });
        m_woken = false;
        return woken;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};

bool lists(ViewState const& state, std::string const& path)
{
    auto const& unstaged = state.snapshot.unstaged;
    return std::any_of(unstaged.begin(), unstaged.end(),
                       [&](FileEntry const& entry) { return entry.raw_path == path; });
}

// From a one-file write to the snapshot that shows it installed, in milliseconds; negative
// when it never showed (within 60 s).
double refresh_latency(GitClientApp& app, zarn_ui::state::State& runtime_state, Waker& waker,
                       std::string const& file, std::string const& text, bool listed)
{
    write_text(app.state().repo_path.value() + "/" + file, text);
    auto const start = Clock::now();
    while (milliseconds_since(start) < 60'000) {
        waker.wait(std::chrono::milliseconds(1000));
        app.tick(runtime_state);
        if (lists(app.state(), file) == listed)
            return milliseconds_since(start);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string const repo =
        argc == 2 ? argv[1] : git_client::bench::bench_repository(GIT_CLIENT_SOURCE_DIR, "large");
    if (repo.empty()) {
        std::printf("refresh_vs_full_load_ratio: unavailable (no benchmark repository)\n");
        return 1;
    }

    std::vector<double> full_loads;
    std::optional<LoadedSnapshot> first;
    for (int i = 0; i < 3; ++i) {
        auto const start = Clock::now();
        auto loaded = load_snapshot(repo);
        full_loads.push_back(milliseconds_since(start));
        if (loaded.is_error()) {
            std::printf("refresh_vs_full_load_ratio: unavailable (%s)\n",
                        loaded.error().chain().c_str());
            return 1;
        }
        first = loaded.release_value();
    }
    double const full_load = median(full_loads);

    Waker waker;
    auto runtime_state = zarn_ui::state::State::create();
    std::string root = first->snapshot.workdir;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    GitClientApp app(std::move(*first), root);
    auto const watch_start = Clock::now();
    app.start_live_refresh([&waker] { waker.wake(); });
    bool const watching = app.live_refresh() && app.live_refresh()->mode() == MonitorMode::Watching;
    double const watch_setup = milliseconds_since(watch_start);
    if (!watching)
        std::fprintf(stderr, "warning: the repository is not watched but polled\n");

    // A file the benchmark repository leaves unchanged; each round changes it or puts it back.
    std::string const file = "d0042/f015042.txt";
    std::string const original = read_text(repo + "/" + file);
    if (lists(app.state(), file))
        std::fprintf(stderr, "warning: %s is already changed\n", file.c_str());
    std::vector<double> latencies;
    for (int round = 0; round < 6; ++round) {
        bool const change = round % 2 == 0;
        double const latency = refresh_latency(app, runtime_state, waker, file,
                                               change ? original + "changed\n" : original, change);
        if (latency < 0) {
            std::printf("refresh_latency_ms: unavailable (the change never showed)\n");
            write_text(repo + "/" + file, original);
            return 1;
        }
        latencies.push_back(latency);
        // Lets the burst's tail settle, so rounds do not overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.tick(runtime_state);
    }
    double const latency = median(latencies);

    // Nothing changes: the watches, the monitor and the loader should cost nothing.
    for (int i = 0; i < 600 && app.live_refresh()->is_pending(); ++i) {
        waker.wait(std::chrono::milliseconds(100));
        app.tick(runtime_state);
    }
    double const cpu_before = cpu_seconds();
    auto const idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double const idle_cpu =
        (cpu_seconds() - cpu_before) / (milliseconds_since(idle_start) / 1000) * 100;

    std::printf("refresh_watch_setup_ms: %.0f (%s, on the monitor's thread)\n", watch_setup,
                watching ? "inotify" : "polling");
    std::printf("full_load_ms: %.0f\n", full_load);
    std::printf("refresh_latency_ms: %.0f\n", latency);
    std::printf("refresh_vs_full_load_ratio: %.2f\n", latency / full_load);
    std::printf("refresh_idle_cpu_percent: %.2f\n", idle_cpu);
    return 0;
}
