// Automation costs: the round trip of "nodes.list" over a running window's socket (target at
// most 2 ms), and building and writing "resources.list" for a repository with 10,000 changed
// files and 2,000 branches (target at most 50 ms).
#include "actions/resource_tree.h"
#include "runtime/automation_client.h"
#include "runtime/json_rpc.h"
#include "runtime/ui/automation_host.h"
#include "settings/settings.h"
#include "tests/runtime/ui/xvfb.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Takes the upper median: after sorting, the element at size/2, so for four values it is the third
// smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns the CPU time this thread has used, in milliseconds; unlike wall time, it leaves out the
// time the thread waits for the machine.
double thread_cpu_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Builds a synthetic snapshot: 10,000 files in modules of 100 with every third one staged (3,334
// staged, 6,666 unstaged), and 2,000 branches with the first one current.
git_client::RepositorySnapshot large_snapshot()
{
    git_client::RepositorySnapshot snapshot;
    snapshot.name = "large";
    snapshot.workdir = "/bench/large/";
    for (int i = 0; i < 10'000; ++i) {
        git_client::FileEntry entry;
        entry.path = "src/module" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".cpp";
        entry.area = i % 3 == 0 ? git_client::ChangeArea::Staged : git_client::ChangeArea::Unstaged;
        (i % 3 == 0 ? snapshot.staged : snapshot.unstaged).push_back(entry);
    }
    for (int i = 0; i < 2'000; ++i) {
        git_client::BranchEntry branch;
        branch.name = "feature/topic-" + std::to_string(i);
        branch.is_current = i == 0;
        snapshot.branches.push_back(branch);
    }
    return snapshot;
}

// Times nine runs of the whole resources.list path and splits the median into building the tree,
// writing its JSON and framing it as a result line. The framing share is whatever the other two
// medians leave over.
void report_tree()
{
    auto snapshot = large_snapshot();
    git_client::Settings settings;
    std::vector<double> ms, build_ms, convert_ms;
    size_t bytes = 0;
    double cpu_ms_last = 0;
    for (int run = 0; run < 9; ++run) {
        double cpu_start = thread_cpu_ms();
        auto start = Clock::now();
        auto tree = git_client::build_resource_tree(snapshot, settings);
        auto built = Clock::now();
        std::string list;
        list.reserve(8 << 20);
        list = "[";
        zarn_ui::automation::append_resource_json(list, tree);
        list.push_back(']');
        auto converted = Clock::now();
        std::string line = zarn_automation::result_line_with_text(1, list);
        auto end = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        build_ms.push_back(std::chrono::duration<double, std::milli>(built - start).count());
        convert_ms.push_back(std::chrono::duration<double, std::milli>(converted - built).count());
        bytes = line.size();
        // Only the last run's CPU time is kept, and it is printed beside the median as a hint of
        // how much the machine's load inflated the wall time.
        cpu_ms_last = thread_cpu_ms() - cpu_start;
    }
    std::printf("automation_tree_ms: %.1f (10,000 changed files, 2,000 branches, %zu bytes; target "
                "<= 50)\n",
                median(ms), bytes);
    std::printf("  (the machine's load counts in: thread CPU time of the last run %.1f ms)\n",
                cpu_ms_last);
    std::printf("  of which building the tree %.1f ms, writing it %.1f ms, framing it %.1f ms\n",
                median(build_ms), median(convert_ms),
                median(ms) - median(build_ms) - median(convert_ms));
}

// In the child, the process dies with its parent through PR_SET_PDEATHSIG. It points DISPLAY and
// the runtime and state folders at the benchmark's own places, and drops WAYLAND_DISPLAY so the
// window opens on the given X display. Exit status 127 marks a failed exec. The parent gets the
// child's pid back.
pid_t spawn_window(std::string const& runtime_dir, std::string const& display)
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (runtime_dir + "/state").c_str(), 1);
    ::setenv("GIT_CLIENT_SAMPLE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::string program = std::string(GIT_CLIENT_BINARY_DIR) + "/app/git_client";
    ::execl(program.c_str(), program.c_str(), "--automation-socket", static_cast<char*>(nullptr));
    ::_exit(127);
}

void report_round_trip()
{
    zarn_ui::testing::Xvfb xvfb;
    if (xvfb.display().empty()) {
        std::printf("automation_roundtrip_us: unavailable (Xvfb did not start)\n");
        return;
    }
    char folder_template[] = "/tmp/automation-bench-XXXXXX";
    if (!::mkdtemp(folder_template)) {
        std::printf("automation_roundtrip_us: unavailable (no temporary folder)\n");
        return;
    }
    std::string runtime_dir = folder_template;
    pid_t window = spawn_window(runtime_dir, xvfb.display());
    // The socket's name carries the window's pid, so its path is known before the window creates
    // it. The loop below polls for it every 20 ms for up to 30 s.
    fs::path socket = fs::path(runtime_dir) / "dev.gitclient.GitClient" /
                      ("automation-" + std::to_string(window) + ".sock");
    auto deadline = Clock::now() + 30s;
    while (!fs::exists(socket) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    auto client = zarn_automation::AutomationClient::connect(socket);
    if (client.is_error()) {
        std::printf("automation_roundtrip_us: unavailable (%s)\n", client.error().chain().c_str());
    } else {
        std::vector<double> us;
        size_t nodes = 0;
        // Of the 220 calls, the first 20 are not timed, which leaves 200 samples; a failed send or
        // wait ends the loop with whatever was gathered so far.
        for (int i = 0; i < 220; ++i) {
            auto start = Clock::now();
            auto id = client.value().send_request("nodes.list", zarn_automation::Json::object());
            if (id.is_error())
                break;
            auto answer = client.value().wait_for_response(id.value(), 10s, {});
            if (answer.is_error())
                break;
            // The first calls warm the window up.
            if (i >= 20)
                us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // The node count of the last answer is reported beside the timing.
            nodes = answer.value()["result"].size();
        }
        if (us.empty())
            std::printf("automation_roundtrip_us: unavailable (the window did not answer)\n");
        else
            std::printf("automation_roundtrip_us: %.0f (median of %zu nodes.list calls, %zu nodes; "
                        "target <= 2000)\n",
                        median(us), us.size(), nodes);
    }
    ::kill(window, SIGTERM);
    ::waitpid(window, nullptr, 0);
    // Runs after the window has been killed and reaped, so the socket and state folder are removed
    // together with the temporary folder.
    fs::remove_all(runtime_dir);
}

} // namespace

int main()
{
    // The tree measurement needs no window, so it runs first and still reports even when Xvfb or
    // the program cannot start.
    report_tree();
    report_round_trip();
    return 0;
}
