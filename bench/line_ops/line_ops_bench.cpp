// Measures staging a line selection against staging the hunk it comes from, in a file of
// 10,000 lines: the selection must cost no more than the hunk.
//
//   line_ops_bench     stage_hunk_ms and stage_lines_ms (medians), for one hunk in the
//                      middle of the file and for a selection spread over 100 hunks

#include "git/line_ops.h"
#include "git/staging_ops.h"

#include "bench/timing.h"
#include "tests/support/shown_hunk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace git_client;
namespace fs = std::filesystem;
using bench::median;
using Clock = std::chrono::steady_clock;

constexpr int file_lines = 10'000;
constexpr int runs = 15;

void write(fs::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file's text with every line whose number `changed` accepts rewritten.
template<typename Changed> std::string file_text(Changed changed)
{
    std::string out;
    for (int i = 1; i <= file_lines; ++i)
        out += (changed(i) ? "changed line " : "line ") + std::to_string(i) +
               " of the benchmark file\n";
    return out;
}

bool git(fs::path const& repo, std::string const& args)
{
    std::string command = "git -C '" + repo.string() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Median milliseconds of `operation`, with the index put back before every run.
template<typename Operation>
double median_ms(fs::path const& repo, std::string const& index_bytes, Operation operation)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        write(repo / ".git" / "index", index_bytes);
        auto start = Clock::now();
        auto result = operation();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (result.is_error()) {
            std::fprintf(stderr, "error: %s\n", result.error().chain().c_str());
            return -1;
        }
    }
    return median(times);
}

} // namespace

int main()
{
    char pattern[] = "/tmp/line-ops-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::printf("stage_lines_ms: unavailable (no temporary folder)\n");
        return 1;
    }
    fs::path const repo = fs::path(pattern) / "repo";
    fs::create_directories(repo);
    write(repo / "big.txt", file_text([](int) { return false; }));
    bool made = git(repo, "init -q -b main") && git(repo, "config user.name bench") &&
                git(repo, "config user.email bench@example.com") && git(repo, "add big.txt") &&
                git(repo, "commit -q -m base");
    if (!made) {
        std::printf("stage_lines_ms: unavailable (git could not make the repository)\n");
        fs::remove_all(pattern);
        return 1;
    }
    std::string const index_bytes = read(repo / ".git" / "index");
    std::string const path = repo.string();

    // One hunk of 20 replaced lines in the middle; the selection is every other change.
    write(repo / "big.txt", file_text([](int n) { return n > 5000 && n <= 5020; }));
    std::vector<SelectedLine> half;
    for (uint32_t n = 5001; n <= 5020; n += 2) {
        half.push_back({LineSide::Removed, n});
        half.push_back({LineSide::Added, n});
    }
    ShownHunk const middle = testing::hunk_as_shown(path, "big.txt", 0);
    double hunk_ms = median_ms(
        repo, index_bytes, [&] { return stage_hunk(path, "big.txt", middle, HunkTarget::Stage); });
    double lines_ms =
        median_ms(repo, index_bytes, [&] { return stage_lines(path, "big.txt", half); });
    std::printf("stage_hunk_ms: %.2f\n", hunk_ms);
    std::printf("stage_lines_ms: %.2f\n", lines_ms);

    // One changed line every 100: 100 hunks, the selection takes one change from each.
    write(repo / "big.txt", file_text([](int n) { return n % 100 == 50; }));
    std::vector<SelectedLine> spread;
    for (uint32_t n = 50; n <= file_lines; n += 100)
        spread.push_back({LineSide::Added, n});
    ShownHunk const spread_hunk = testing::hunk_as_shown(path, "big.txt", 50);
    double spread_hunk_ms = median_ms(repo, index_bytes, [&] {
        return stage_hunk(path, "big.txt", spread_hunk, HunkTarget::Stage);
    });
    double spread_lines_ms =
        median_ms(repo, index_bytes, [&] { return stage_lines(path, "big.txt", spread); });
    std::printf("stage_hunk_100_hunks_ms: %.2f\n", spread_hunk_ms);
    std::printf("stage_lines_100_hunks_ms: %.2f\n", spread_lines_ms);

    fs::remove_all(pattern);
    return 0;
}
