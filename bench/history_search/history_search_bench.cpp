// The history beyond the snapshot's window on the large benchmark repository: a page of 400
// more commits with the lanes of everything held (history_page_ms), the memory of the whole
// history paged in (history_rss_mb), and the search against the git CLI doing the same search
// in the same run: a first message search, a repeated and a refined one, and a path search.
// First it writes the commit-graph with its changed-path filters, as the program does after
// opening a repository, and times that (commit_graph_write_ms); the path search uses the filters.
//
//   history_search_bench            all figures
//   history_search_bench --pages    only the page and memory figures

#include "bench/bench_repository.h"
#include "bench/process.h"
#include "bench/timing.h"
#include "git/commit_graph_cache.h"
#include "git/graph.h"
#include "git/history_pages.h"
#include "git/history_search.h"
#include "git/repository.h"
#include "git/snapshot_read.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace git_client;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;
using bench::run_quietly;

double git_ms(std::vector<std::string> const& argv, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run_quietly(argv);
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

// The program keeps commit-graphs among its caches and writes one after the first load of a
// repository; the benchmark writes it into a temporary folder first, timing the write with its
// changed-path filters (commit_graph_write_ms). The folder is removed on exit.
struct CommitGraphFolder {
    std::filesystem::path folder;

    ~CommitGraphFolder()
    {
        set_commit_graph_directory(std::nullopt);
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

void use_commit_graph(std::string const& repo, CommitGraphFolder& graphs)
{
    char name[] = "/tmp/history-search-bench-XXXXXX";
    if (!::mkdtemp(name)) {
        std::printf("commit_graph_write_ms: unavailable (no temporary folder)\n");
        return;
    }
    graphs.folder = name;
    set_commit_graph_directory(graphs.folder);
    // The write runs in a child process, so that its memory stays out of history_rss_mb.
    auto start = Clock::now();
    pid_t const child = ::fork();
    if (child == 0) {
        auto repository = open_repository(repo);
        bool const written =
            repository.is_ok() && write_commit_graph(repository.value().get()).is_ok();
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::printf("commit_graph_write_ms: unavailable (the write failed)\n");
        return;
    }
    double const elapsed = milliseconds_since(start);
    std::printf("commit_graph_write_ms: %.0f (the graph with its changed-path filters, on two "
                "threads at normal priority; the application writes it in the background at the "
                "lowest)\n",
                elapsed);
    std::fflush(stdout);
}

void report_pages(std::string const& repo)
{
    auto pager = HistoryPager::open(repo);
    if (pager.is_error()) {
        std::printf("history_page_ms: unavailable (%s)\n", pager.error().message().c_str());
        return;
    }
    std::vector<CommitEntry> held;
    std::vector<double> at_4000;
    std::vector<double> at_19600;
    while (!pager.value().at_end()) {
        auto start = Clock::now();
        auto page = pager.value().next(400);
        if (page.is_error())
            break;
        held.insert(held.end(), std::make_move_iterator(page.value().begin()),
                    std::make_move_iterator(page.value().end()));
        compute_graph(held);
        double const elapsed = milliseconds_since(start);
        if (held.size() >= 3600 && held.size() <= 4400)
            at_4000.push_back(elapsed);
        if (held.size() >= 19200)
            at_19600.push_back(elapsed);
    }
    std::printf("history_page_ms: %.2f (at 4,000 commits %.2f, at 19,600 commits %.2f; %zu "
                "commits paged)\n",
                std::max(median(at_4000), median(at_19600)), median(at_4000), median(at_19600),
                held.size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("history_rss_mb: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

double first_search_ms(std::string const& repo, std::string const& query, size_t* found)
{
    auto start = Clock::now();
    auto search = HistorySearch::open(repo);
    if (search.is_error())
        return 0;
    auto result = search.value().run(parse_history_query(query), SIZE_MAX);
    if (found)
        *found = result.is_ok() ? result.value().size() : 0;
    return milliseconds_since(start);
}

void report_search(std::string const& repo)
{
    constexpr int runs = 5;
    std::string const text = "change 1234";
    std::string const path = "d1234";
    std::vector<std::string> const git_grep = {
        "git", "-C", repo, "log", "--all", "-i", "--grep=" + text, "--format=%H"};
    std::vector<std::string> const git_path = {"git",   "-C",          repo, "log",
                                               "--all", "--format=%H", "--", path};
    git_ms(git_grep, 1);
    double const git_grep_ms = git_ms(git_grep, runs);
    std::vector<double> ours;
    size_t found = 0;
    for (int i = 0; i < runs; ++i)
        ours.push_back(first_search_ms(repo, "\"" + text + "\"", &found));
    std::printf("history_search_vs_git_log_ratio: %.2f (%.1f ms against %.1f ms; %zu found)\n",
                median(ours) / git_grep_ms, median(ours), git_grep_ms, found);

    auto search = HistorySearch::open(repo);
    if (search.is_error())
        return;
    (void)search.value().run(parse_history_query(text), SIZE_MAX);
    std::vector<double> again;
    for (std::string query : {"\"" + text + "\"", "\"" + text + "\" author:bench", text}) {
        auto start = Clock::now();
        (void)search.value().run(parse_history_query(query), SIZE_MAX);
        again.push_back(milliseconds_since(start));
    }
    std::printf("history_search_again_ms: %.2f\n", median(again));
    std::fflush(stdout);

    git_ms(git_path, 1);
    double const git_path_ms = git_ms(git_path, 3);
    std::vector<double> ours_path;
    size_t path_found = 0;
    for (int i = 0; i < 3; ++i)
        ours_path.push_back(first_search_ms(repo, "path:" + path, &path_found));
    std::printf("history_search_path_vs_git_log_ratio: %.2f (%.1f ms against %.1f ms; %zu found)\n",
                median(ours_path) / git_path_ms, median(ours_path), git_path_ms, path_found);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string const repo = bench::bench_repository(GIT_CLIENT_SOURCE_DIR, "large");
    if (repo.empty()) {
        std::printf("history_page_ms: unavailable (no benchmark repository)\n");
        return 0;
    }
    CommitGraphFolder graphs;
    use_commit_graph(repo, graphs);
    bool const pages_only = argc > 1 && std::strcmp(argv[1], "--pages") == 0;
    // The pages run first, so that the peak memory is theirs.
    report_pages(repo);
    if (!pages_only)
        report_search(repo);
    return 0;
}
