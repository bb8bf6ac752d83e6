// Measures what users feel first: how long opening a large repository takes against the git
// CLI reading the same things, the memory a load with many changed files needs, and the
// speed of the per-frame diff work (highlighting, parsing, side-by-side rows).
//
//   snapshot_bench                 all figures (builds the synthetic repositories once)
//   snapshot_bench --load PATH     one load, for the peak-memory figure
//   snapshot_bench --diff-only     only the highlighting and diff figures
//   snapshot_bench --loads-only    only the load figures
//   snapshot_bench --reload-only   only the incremental reload figures (after an edit, after
//                                  staging a file)
//   snapshot_bench --phases PATH   the time of each phase of a load, for profiling
//   snapshot_bench --cold PATH     one load in this fresh process, its milliseconds printed
//   snapshot_bench --strategy plain|fast PATH
//                                  median load time of one strategy, for profiling

#include "base/file_io.h"
#include "bench/bench_repository.h"
#include "bench/process.h"
#include "bench/timing.h"
#include "diff/file_diff.h"
#include "diff/highlight.h"
#include "git/commit_graph_cache.h"
#include "git/file_diffs.h"
#include "git/repository.h"
#include "git/snapshot.h"
#include "git/snapshot_loader.h"
#include "git/snapshot_read.h"
#include "git/snapshot_status.h"
#include "git/snapshot_steps.h"
#include "git/snapshot_worktree.h"
#include "git2/lookup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace git_client;
using bench::Clock;
using bench::median;
using bench::run_quietly;
using bench::seconds_since;

std::string bench_repository(char const* kind)
{
    return git_client::bench::bench_repository(GIT_CLIENT_SOURCE_DIR, kind);
}

// Loads keep their commit-graphs beside the benchmark repositories, as the program keeps them
// among its caches; without it (`false`) they use none.
void use_commit_graphs(std::string const& repo, bool use = true)
{
    if (use)
        set_commit_graph_directory(std::filesystem::path(repo).parent_path() / "commit-graph");
    else
        set_commit_graph_directory(std::nullopt);
}

// The git CLI reading what a snapshot holds, one command after the other.
double git_cli_seconds(std::string const& repo)
{
    std::vector<std::vector<std::string>> const commands = {
        {"git", "-C", repo, "status", "--porcelain=v2", "-uall"},
        {"git", "-C", repo, "diff"},
        {"git", "-C", repo, "diff", "--cached"},
        {"git", "-C", repo, "log", "--topo-order", "-400",
         "--format=%H%x00%P%x00%an%x00%ae%x00%ct%x00%s%x00%b%x00%D"},
        {"git", "-C", repo, "for-each-ref"},
        {"git", "-C", repo, "stash", "list"},
    };
    auto start = Clock::now();
    for (auto const& command : commands)
        run_quietly(command);
    return seconds_since(start);
}

LoadedSnapshot load_with(std::string const& repo, SnapshotStrategy strategy)
{
    auto repository = open_repository(repo);
    if (repository.is_error())
        return {};
    return load_snapshot_from(repository.value().get(), strategy);
}

double load_seconds(std::string const& repo, SnapshotStrategy strategy)
{
    auto start = Clock::now();
    auto repository = open_repository(repo);
    if (repository.is_error())
        return 0;
    LoadedSnapshot loaded = load_snapshot_from(repository.value().get(), strategy);
    double elapsed = seconds_since(start);
    if (loaded.snapshot.commits.empty())
        std::fprintf(stderr, "warning: the load read no history\n");
    return elapsed;
}

// The load against the git CLI on the repository of `kind`; `suffix` tells the figures apart.
void report_load_ratio(char const* kind, char const* suffix)
{
    std::string repo = bench_repository(kind);
    if (repo.empty()) {
        std::printf("snapshot_load_vs_git_cli_ratio%s: unavailable (no benchmark repository)\n",
                    suffix);
        return;
    }
    constexpr int runs = 9;
    // One warm-up of each so that both read from the page cache; the first load has the
    // commit-graph written, as the program's first load does.
    git_cli_seconds(repo);
    use_commit_graphs(repo);
    load_seconds(repo, SnapshotStrategy::Fast);
    wait_for_commit_graph_updates();
    // Runs alternate so that both sides meet the same machine; the ratio is the median of
    // the ratios of neighbouring runs, which a busy moment disturbs least. Loads without the
    // commit-graph run alongside, for comparison.
    std::vector<double> cli, fast, ratios, no_graph, no_graph_ratios;
    for (int i = 0; i < runs; ++i) {
        cli.push_back(git_cli_seconds(repo));
        fast.push_back(load_seconds(repo, SnapshotStrategy::Fast));
        ratios.push_back(fast.back() / cli.back());
        use_commit_graphs(repo, false);
        no_graph.push_back(load_seconds(repo, SnapshotStrategy::Fast));
        no_graph_ratios.push_back(no_graph.back() / cli.back());
        use_commit_graphs(repo);
    }
    // The straightforward load, for comparison: a status list and then both diffs, one thread.
    std::vector<double> plain;
    for (int i = 0; i < 3; ++i)
        plain.push_back(load_seconds(repo, SnapshotStrategy::Plain));
    // The fast load must give what the straightforward one gives, here too.
    auto fast_result = load_with(repo, SnapshotStrategy::Fast);
    auto plain_result = load_with(repo, SnapshotStrategy::Plain);
    bool const same =
        fast_result.snapshot == plain_result.snapshot && fast_result.diffs == plain_result.diffs;
    std::printf("snapshot_fast_equals_plain%s: %s (%zu staged, %zu unstaged, %zu untracked, %zu "
                "diffs, %zu commits)\n",
                suffix, same ? "yes" : "NO", fast_result.snapshot.staged.size(),
                fast_result.snapshot.unstaged.size(), fast_result.snapshot.untracked.size(),
                fast_result.diffs.size(), fast_result.snapshot.commits.size());
    std::printf("git_cli_ms%s: %.0f\n", suffix, median(cli) * 1000);
    std::printf("snapshot_load_ms%s: %.0f\n", suffix, median(fast) * 1000);
    std::printf("snapshot_load_plain_ms%s: %.0f\n", suffix, median(plain) * 1000);
    std::printf("snapshot_load_vs_git_cli_ratio%s: %.2f\n", suffix, median(ratios));
    std::printf("snapshot_load_no_commit_graph_ms%s: %.0f (ratio %.2f)\n", suffix,
                median(no_graph) * 1000, median(no_graph_ratios));
}

// A reload after one file changed, as the live refresh does it: the loader keeps what the
// previous load read and re-checks the named path. Its time is set against a full load in
// neighbouring runs.
void report_incremental_reload()
{
    std::string repo = bench_repository("large");
    auto opened = repo.empty() ? Result<SnapshotLoader>(Error("no benchmark repository"))
                               : SnapshotLoader::open(repo);
    if (opened.is_error()) {
        std::printf("incremental_reload_ms: unavailable (no benchmark repository)\n");
        return;
    }
    SnapshotLoader loader = opened.release_value();
    auto first = loader.load({}, SnapshotLoader::Scope::Everything);
    if (first.is_error() || first.value().snapshot.unstaged.empty()) {
        std::printf("incremental_reload_ms: unavailable (nothing modified)\n");
        return;
    }
    // A file that is modified already, so that putting its content back afterwards leaves
    // the repository as it was.
    std::vector<std::string> const changed{first.value().snapshot.unstaged.front().raw_path};
    std::string const file = repo + "/" + changed.front();
    auto original = read_whole_file(file);
    if (original.is_error()) {
        std::printf("incremental_reload_ms: unavailable (unreadable file)\n");
        return;
    }
    std::vector<double> reloads, full, ratios;
    bool same = true;
    for (int i = 0; i < 9; ++i) {
        (void)write_file_atomically(file, original.value() + "edit " + std::to_string(i) + "\n",
                                    0644);
        auto start = Clock::now();
        auto reloaded = loader.load(changed);
        reloads.push_back(seconds_since(start));
        full.push_back(load_seconds(repo, SnapshotStrategy::Fast));
        ratios.push_back(reloads.back() / full.back());
        if (i == 0) {
            auto reference = load_with(repo, SnapshotStrategy::Fast);
            same = reloaded.is_ok() && reloaded.value().snapshot == reference.snapshot &&
                   reloaded.value().diffs == reference.diffs;
        }
    }
    (void)write_file_atomically(file, original.value(), 0644);
    (void)loader.load(changed);
    std::printf("incremental_reload_equals_full_load: %s\n", same ? "yes" : "NO");
    std::printf("incremental_reload_ms: %.0f (full load %.0f)\n", median(reloads) * 1000,
                median(full) * 1000);
    std::printf("incremental_reload_vs_full_load_ratio: %.2f\n", median(ratios));
}

// A reload after the window stages one file and, the next time, unstages it: the index file
// changes in one entry, and the loader is told the one path. Staging is done by the git CLI
// outside the timing; each reload is checked against a full load once.
void report_reload_after_stage()
{
    std::string repo = bench_repository("large");
    auto opened = repo.empty() ? Result<SnapshotLoader>(Error("no benchmark repository"))
                               : SnapshotLoader::open(repo);
    if (opened.is_error()) {
        std::printf("snapshot_reload_after_stage_ms: unavailable (no benchmark repository)\n");
        return;
    }
    SnapshotLoader loader = opened.release_value();
    auto first = loader.load({}, SnapshotLoader::Scope::Everything);
    if (first.is_error() || first.value().snapshot.unstaged.empty()) {
        std::printf("snapshot_reload_after_stage_ms: unavailable (nothing modified)\n");
        return;
    }
    // A file with unstaged changes only, which the last unstaging leaves as it was.
    std::vector<std::string> const changed{first.value().snapshot.unstaged.front().raw_path};
    std::vector<double> stage_times, unstage_times;
    bool same = true;
    bool short_way = true;
    for (int i = 0; i < 9; ++i) {
        for (bool const stage : {true, false}) {
            int const status =
                stage ? run_quietly({"git", "-C", repo, "add", "--", changed.front()})
                      : run_quietly({"git", "-C", repo, "reset", "-q", "--", changed.front()});
            if (status != 0) {
                std::printf("snapshot_reload_after_stage_ms: unavailable (git failed)\n");
                return;
            }
            auto start = Clock::now();
            auto reloaded = loader.load(changed);
            (stage ? stage_times : unstage_times).push_back(seconds_since(start));
            short_way = short_way &&
                        loader.last_load().working_tree == SnapshotLoader::Reading::ChangedPaths &&
                        loader.last_load().staged == SnapshotLoader::Reading::ChangedPaths;
            if (i == 0) {
                auto reference = load_with(repo, SnapshotStrategy::Fast);
                same = same && reloaded.is_ok() &&
                       reloaded.value().snapshot == reference.snapshot &&
                       reloaded.value().diffs == reference.diffs;
            }
        }
    }
    std::printf("snapshot_reload_after_stage_equals_full_load: %s\n", same ? "yes" : "NO");
    std::printf("snapshot_reload_after_stage_changed_paths_only: %s\n", short_way ? "yes" : "no");
    std::printf("snapshot_reload_after_stage_ms: %.0f\n", median(stage_times) * 1000);
    std::printf("snapshot_reload_after_unstage_ms: %.0f\n", median(unstage_times) * 1000);
}

// Where a fast load's time goes, phase by phase, each the median of five runs; the patch text
// is timed both ways (libgit2 printing every file, and files made from their contents).
void report_phases(std::string const& repo)
{
    std::vector<double> index_read, stat_pass, candidate_diff, library_text, contents_text, history,
        graph_history;
    use_commit_graphs(repo);
    if (auto opened = open_repository(repo); opened.is_ok()) {
        (void)write_commit_graph(opened.value().get());
    }
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        auto opened = open_repository(repo);
        if (opened.is_error())
            return;
        git_repository* repository = opened.value().get();
        auto index = repository_index(repository);
        if (index.is_error())
            return;
        index_read.push_back(seconds_since(start));
        start = Clock::now();
        auto candidates = unstaged_candidate_paths(repository, index.value().get());
        stat_pass.push_back(seconds_since(start));
        if (!candidates)
            return;
        start = Clock::now();
        git_diff_options options = status_diff_options();
        std::vector<char*> pathspec;
        for (auto& path : *candidates)
            pathspec.push_back(path.data());
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        options.pathspec = {pathspec.data(), pathspec.size()};
        git_diff* raw = nullptr;
        if (git_diff_index_to_workdir(&raw, repository, index.value().get(), &options) < 0)
            return;
        DiffPtr diff(raw);
        candidate_diff.push_back(seconds_since(start));
        start = Clock::now();
        size_t const library_files = parse_diff_files(diff.get()).size();
        library_text.push_back(seconds_since(start));
        start = Clock::now();
        size_t const contents_files =
            parse_diff_files_from_contents(repository, diff.get(), DiffSide::Unstaged).size();
        contents_text.push_back(seconds_since(start));
        if (library_files != contents_files)
            std::fprintf(stderr, "warning: the two ways printed different files\n");
        start = Clock::now();
        HistoryPart part;
        read_history_part(repository, repository, "main", part);
        history.push_back(seconds_since(start));
        // Again on a fresh handle with the commit-graph, attaching it included.
        RepositoryPtr second = open_second_handle(repository);
        if (!second)
            return;
        start = Clock::now();
        bool const attached = attach_commit_graph(second.get());
        HistoryPart graph_part;
        read_history_part(second.get(), second.get(), "main", graph_part);
        graph_history.push_back(seconds_since(start));
        if (!attached)
            std::fprintf(stderr, "warning: no commit-graph to attach\n");
        if (graph_part.commits != part.commits)
            std::fprintf(stderr, "warning: the commit-graph changed the history\n");
    }
    std::printf("phase_index_read_ms: %.0f\n", median(index_read) * 1000);
    std::printf("phase_stat_pass_ms: %.0f\n", median(stat_pass) * 1000);
    std::printf("phase_candidate_diff_ms: %.0f\n", median(candidate_diff) * 1000);
    std::printf("phase_patch_text_libgit2_ms: %.0f\n", median(library_text) * 1000);
    std::printf("phase_patch_text_contents_ms: %.0f\n", median(contents_text) * 1000);
    std::printf("phase_history_ms: %.0f\n", median(history) * 1000);
    std::printf("phase_history_commit_graph_ms: %.0f\n", median(graph_history) * 1000);
}

// The first load in a fresh process, where every page of code and heap is touched for the
// first time: what a user waits for when the window opens. The files are in the page cache.
void report_cold_load(char const* self)
{
    std::string repo = bench_repository("large");
    std::vector<double> times;
    for (int i = 0; i < 5 && !repo.empty(); ++i) {
        std::string const command = std::string(self) + " --cold '" + repo + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            break;
        double ms = 0;
        int const read = std::fscanf(pipe, "%lf", &ms);
        if (pclose(pipe) != 0 || read != 1)
            break;
        times.push_back(ms);
    }
    if (times.size() < 5) {
        std::printf("snapshot_load_cold_ms: unavailable (the load failed)\n");
        return;
    }
    std::printf("snapshot_load_cold_ms: %.0f\n", median(times));
}

void report_peak_rss(char const* self)
{
    std::string repo = bench_repository("changed");
    if (repo.empty()) {
        std::printf("snapshot_peak_rss_mb: unavailable (no benchmark repository)\n");
        return;
    }
    rusage usage{};
    if (run_quietly({self, "--load", repo}, &usage) != 0) {
        std::printf("snapshot_peak_rss_mb: unavailable (the load failed)\n");
        return;
    }
    std::printf("snapshot_peak_rss_mb: %ld\n", usage.ru_maxrss / 1024);
    auto fast_result = load_with(repo, SnapshotStrategy::Fast);
    auto plain_result = load_with(repo, SnapshotStrategy::Plain);
    bool const same =
        fast_result.snapshot == plain_result.snapshot && fast_result.diffs == plain_result.diffs;
    std::printf("snapshot_fast_equals_plain_10k_changed: %s (%zu diffs)\n", same ? "yes" : "NO",
                fast_result.diffs.size());
}

// A few thousand lines of ordinary source code in several languages.
std::vector<std::pair<std::string, char const*>> source_lines()
{
    char const* const samples[][2] = {
        {"    let total: u64 = items.iter().map(|x| x.len() as u64).sum(); // bytes", "rust"},
        {"pub fn parse_header(line: &str) -> Option<(u32, u32)> {", "rust"},
        {"        if (status & GIT_STATUS_WT_NEW) != 0 { return Err(\"bad \\\"x\\\"\".into()); }",
         "rust"},
        {"static int read_entry(struct index *idx, const char *path, size_t len)", "c"},
        {"#include <stdio.h>", "c"},
        {"    for (size_t i = 0; i < count; ++i) total += values[i] * 0x1F;", "c"},
        {"def render(self, rows, width=80):  # draw the table", "python"},
        {"        return [f\"{r.name:<{width}}\" for r in rows if r.visible]", "python"},
        {"const handler = async (req, res) => { res.json({ ok: true, id: 42 }); };", "js"},
        {"  \"name\": \"git_client\", \"version\": \"1.0.0\",", "json"},
        {"Ein Satz mit Umlauten: Größe, Übergang, naïve café — 日本語のテキスト", "text"},
    };
    std::vector<std::pair<std::string, char const*>> lines;
    for (int i = 0; i < 400; ++i) {
        for (auto const& sample : samples)
            lines.emplace_back(sample[0], sample[1]);
    }
    return lines;
}

void report_highlight()
{
    auto lines = source_lines();
    size_t bytes_per_pass = 0;
    for (auto const& line : lines)
        bytes_per_pass += line.first.size();
    size_t tokens = 0;
    size_t passes = 0;
    auto start = Clock::now();
    while (seconds_since(start) < 0.5) {
        for (auto const& [text, language] : lines)
            tokens += highlight_line(text, language).size();
        ++passes;
    }
    double elapsed = seconds_since(start);
    std::printf("highlight_mb_per_s: %.1f\n",
                static_cast<double>(bytes_per_pass * passes) / elapsed / 1e6);
    if (tokens == 0)
        std::fprintf(stderr, "warning: no tokens\n");
}

// A patch of one file with `lines` lines in hunks of context, removals and additions.
std::string large_patch(size_t lines)
{
    std::string text = "diff --git a/src/engine.rs b/src/engine.rs\nindex 1234567..89abcde 100644\n"
                       "--- a/src/engine.rs\n+++ b/src/engine.rs\n";
    size_t written = 0;
    uint32_t old_no = 1;
    while (written < lines) {
        text += "@@ -" + std::to_string(old_no) + ",9 +" + std::to_string(old_no) +
                ",10 @@ impl Engine {\n";
        for (int k = 0; k < 3; ++k)
            text += "     let value_" + std::to_string(k) + " = self.compute(index + " +
                    std::to_string(k) + ");\n";
        text += "-    if value_1 > limit { return Err(Error::Overflow); }\n";
        text += "-    total += value_2;\n";
        text +=
            "+    if value_1 > limit {\n+        return Err(Error::Overflow(value_1));\n+    }\n";
        for (int k = 0; k < 4; ++k)
            text +=
                "     // keep going with the rest of the computation " + std::to_string(k) + "\n";
        written += 13;
        old_no += 20;
    }
    return text;
}

void report_diff_work()
{
    std::string patch = large_patch(10'000);
    size_t passes = 0;
    size_t lines = 0;
    auto start = Clock::now();
    while (seconds_since(start) < 0.5) {
        lines += parse_file_diff("src/engine.rs", "rust", patch).lines.size();
        ++passes;
    }
    double elapsed = seconds_since(start);
    std::printf("parse_diff_mb_per_s: %.1f\n",
                static_cast<double>(patch.size() * passes) / elapsed / 1e6);

    FileDiff diff = parse_file_diff("src/engine.rs", "rust", patch);
    std::vector<double> times;
    size_t rows = 0;
    for (int i = 0; i < 200; ++i) {
        auto t = Clock::now();
        rows += split_rows(diff).size();
        times.push_back(seconds_since(t));
    }
    std::printf("split_rows_10k_lines_us: %.0f\n", median(times) * 1e6);
    if (lines == 0 || rows == 0)
        std::fprintf(stderr, "warning: nothing parsed\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
        auto loaded = load_snapshot(argv[2]);
        return loaded.is_ok() && !loaded.value().diffs.empty() ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--cold") == 0) {
        use_commit_graphs(argv[2]);
        auto start = Clock::now();
        auto loaded = load_snapshot(argv[2]);
        std::printf("%.1f\n", seconds_since(start) * 1000);
        return loaded.is_ok() && !loaded.value().diffs.empty() ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--phases") == 0) {
        report_phases(argv[2]);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--reload-loop") == 0) {
        auto opened = SnapshotLoader::open(argv[2]);
        if (opened.is_error())
            return 1;
        SnapshotLoader loader = opened.release_value();
        auto first = loader.load({}, SnapshotLoader::Scope::Everything);
        std::vector<std::string> const changed{first.value().snapshot.unstaged.front().raw_path};
        std::string const file = std::string(argv[2]) + "/" + changed.front();
        auto original = read_whole_file(file);
        std::vector<double> times;
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            (void)write_file_atomically(file, original.value() + "edit\n", 0644);
            auto start = Clock::now();
            (void)loader.load(changed);
            times.push_back(seconds_since(start));
        }
        (void)write_file_atomically(file, original.value(), 0644);
        std::printf("reload_ms: %.1f\n", median(times) * 1000);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--reload-only") == 0) {
        report_incremental_reload();
        report_reload_after_stage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--loads-only") == 0) {
        report_load_ratio("large", "");
        report_load_ratio("changed", "_10k_changed");
        report_cold_load(argv[0]);
        report_incremental_reload();
        report_reload_after_stage();
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--strategy") == 0) {
        auto strategy =
            std::strcmp(argv[2], "plain") == 0 ? SnapshotStrategy::Plain : SnapshotStrategy::Fast;
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(load_seconds(argv[3], strategy));
        std::printf("load_ms: %.0f\n", median(times) * 1000);
        return 0;
    }
    report_highlight();
    report_diff_work();
    if (argc == 2 && std::strcmp(argv[1], "--diff-only") == 0)
        return 0;
    report_peak_rss(argv[0]);
    report_load_ratio("large", "");
    report_load_ratio("changed", "_10k_changed");
    report_cold_load(argv[0]);
    report_incremental_reload();
    report_reload_after_stage();
    return 0;
}
