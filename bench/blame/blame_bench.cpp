// Measures blame and file history on the blame benchmark repository (one 2,000-line file with
// 3,000 commits of history, renames and merges), against git in the same run.
//
//   blame_bench    prints blame_ms, git_blame_ms, blame_vs_git_ratio (against
//                  `git blame --porcelain`), blame_first_screen_ms (until the first 60 lines
//                  are blamed), whether the attributions equal git's (blame_matches_git),
//                  file_history_ms, git_log_follow_ms, file_history_vs_git_log_follow_ratio
//                  (against `git log --follow --format=%H`) and file_history_matches_git

#include "bench/bench_repository.h"
#include "bench/process.h"
#include "bench/timing.h"
#include "git/blame.h"
#include "git/file_history.h"
#include "git/repository.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace git_client;
using bench::Clock;
using bench::milliseconds_since;
using bench::output_of;
using bench::run_quietly;

// One file is both blamed and followed throughout, and its first 60 lines stand for the first
// screen of a blame view.
char const* const blamed_path = "src/core/blame_target.c";
constexpr size_t first_screen = 60;

// Each line's commit, original line and path, as text, from `git blame --line-porcelain`.
std::vector<std::string> git_attributions(std::string const& porcelain)
{
    std::vector<std::string> out;
    std::istringstream in(porcelain);
    std::string line;
    std::string header;
    std::string path;
    // In line-porcelain output, each source line comes as a header with the commit and its line
    // numbers, then fields such as filename, then the line itself after a tab. The tab line closes
    // the entry, using the header and path seen so far.
    while (std::getline(in, line)) {
        if (line.starts_with("\t")) {
            out.push_back(header + " " + path);
            continue;
        }
        if (line.starts_with("filename "))
            path = line.substr(9);
        else if (line.size() > 41 && line[40] == ' ' &&
                 line.find_first_not_of("0123456789abcdef") == 40) {
            // A header starts with a 40-hex commit id and a space. Only the id and the original
            // line number are kept, giving text such as "<id> 17".
            std::istringstream fields(line);
            std::string id;
            size_t original = 0;
            fields >> id >> original;
            header = id + " " + std::to_string(original);
        }
    }
    return out;
}

std::vector<std::string> our_attributions(Blame const& blame)
{
    std::vector<std::string> out;
    for (BlameBlock const& block : blame.blocks)
        for (size_t i = 0; i < block.count; ++i)
            out.push_back(blame.commits[block.commit].id + " " +
                          std::to_string(block.original_line + i) + " " + block.original_path);
    return out;
}

} // namespace

int main()
{
    std::string const repo = bench::bench_repository(GIT_CLIENT_SOURCE_DIR, "blame");
    if (repo.empty()) {
        std::fprintf(stderr, "no benchmark repository\n");
        return 1;
    }
    auto repository = open_repository(repo);
    if (repository.is_error()) {
        std::fprintf(stderr, "%s\n", repository.error().chain().c_str());
        return 1;
    }
    // Prefix for the shell commands run through output_of, with the repository path single-quoted.
    std::string const git = "git -C '" + repo + "' ";

    // Each round times our blame with its callbacks and then git blame on the same file; the
    // medians of the five rounds are reported.
    constexpr int rounds = 5;
    std::vector<double> blame_times;
    std::vector<double> first_screen_times;
    std::vector<double> text_times;
    std::vector<double> git_blame_times;
    bool blame_match = true;
    for (int round = 0; round < rounds; ++round) {
        // Tracks which of the first 60 final lines have been blamed. first_screen_ms is set when
        // the last of them arrives, and it stays 0 if they never all do.
        std::vector<bool> covered(first_screen, false);
        size_t covered_count = 0;
        double first_screen_ms = 0;
        double text_ms = 0;
        auto const start = Clock::now();
        auto blame = blame_file(
            repository.value().get(), blamed_path, BlameOptions{},
            [&](std::span<BlameCommit const>, std::span<BlameBlock const> blocks) {
                for (BlameBlock const& block : blocks)
                    for (size_t i = 0; i < block.count; ++i) {
                        // first_line is 1-based, so a block with first_line 1 and count 3 marks
                        // entries 0 to 2.
                        size_t const line = block.first_line - 1 + i;
                        if (line < first_screen && !covered[line]) {
                            covered[line] = true;
                            if (++covered_count == first_screen)
                                first_screen_ms = milliseconds_since(start);
                        }
                    }
                return true;
            },
            nullptr, [&](std::span<std::string const>) { text_ms = milliseconds_since(start); });
        blame_times.push_back(milliseconds_since(start));
        first_screen_times.push_back(first_screen_ms);
        text_times.push_back(text_ms);
        if (blame.is_error()) {
            std::fprintf(stderr, "%s\n", blame.error().chain().c_str());
            return 1;
        }
        // Attributions are compared on the first round only. On a mismatch, the first differing
        // line is printed to stderr, numbered from 1, with both attributions.
        if (round == 0) {
            auto const ours = our_attributions(blame.value());
            auto const theirs =
                git_attributions(output_of(git + "blame --line-porcelain -- " + blamed_path));
            blame_match = ours == theirs;
            for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
                if (ours[i] != theirs[i]) {
                    std::fprintf(stderr, "line %zu: %s, git: %s\n", i + 1, ours[i].c_str(),
                                 theirs[i].c_str());
                    break;
                }
        }
        auto const git_start = Clock::now();
        run_quietly({"git", "-C", repo, "blame", "--porcelain", "--", blamed_path});
        git_blame_times.push_back(milliseconds_since(git_start));
    }

    std::vector<double> history_times;
    std::vector<double> git_log_times;
    bool history_match = true;
    for (int round = 0; round < rounds; ++round) {
        auto const start = Clock::now();
        auto history = file_history(repository.value().get(), blamed_path);
        history_times.push_back(milliseconds_since(start));
        if (history.is_error()) {
            std::fprintf(stderr, "%s\n", history.error().chain().c_str());
            return 1;
        }
        if (round == 0) {
            std::string ours;
            for (FileHistoryEntry const& entry : history.value())
                ours += entry.commit + "\n";
            // Our history matches when its commit ids, one per line and in order, equal the output
            // of git log --follow byte for byte.
            history_match = ours == output_of(git + "log --follow --format=%H -- " + blamed_path);
        }
        auto const git_start = Clock::now();
        run_quietly({"git", "-C", repo, "log", "--follow", "--format=%H", "--", blamed_path});
        git_log_times.push_back(milliseconds_since(git_start));
    }

    double const blame_ms = bench::median(blame_times);
    double const git_blame_ms = bench::median(git_blame_times);
    double const history_ms = bench::median(history_times);
    double const git_log_ms = bench::median(git_log_times);
    std::printf("blame_ms: %.2f\n", blame_ms);
    std::printf("git_blame_ms: %.2f\n", git_blame_ms);
    // A ratio below 1 means our blame took less time than git's; 0 is printed when git's time is
    // zero.
    std::printf("blame_vs_git_ratio: %.3f\n", git_blame_ms > 0 ? blame_ms / git_blame_ms : 0.0);
    std::printf("blame_first_screen_ms: %.2f\n", bench::median(first_screen_times));
    std::printf("blame_text_ms: %.1f (the lines shown while they are blamed)\n",
                bench::median(text_times));
    std::printf("blame_matches_git: %d\n", blame_match ? 1 : 0);
    std::printf("file_history_ms: %.2f\n", history_ms);
    std::printf("git_log_follow_ms: %.2f\n", git_log_ms);
    std::printf("file_history_vs_git_log_follow_ratio: %.3f\n",
                git_log_ms > 0 ? history_ms / git_log_ms : 0.0);
    std::printf("file_history_matches_git: %d\n", history_match ? 1 : 0);
    return 0;
}
