// Measures how long showing what a commit changed takes: loads of typical commits of the large
// benchmark repository (the newest, one five back and a merge) on one open repository,
// against `git show --numstat -p` of the same commits in the same run.
//
//   commit_show_bench    prints commit_show_ms, git_show_ms, commit_show_vs_git_show_ratio
//                        and whether the patches equal git's (commit_show_patches_match)

#include "bench/bench_repository.h"
#include "bench/process.h"
#include "bench/timing.h"
#include "git/commit_changes.h"
#include "git/repository.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace git_client;
using bench::Clock;
using bench::milliseconds_since;
using bench::output_of;
using bench::run_quietly;
using bench::value_of;

int main()
{
    std::string const repo = bench::bench_repository(GIT_CLIENT_SOURCE_DIR, "large");
    if (repo.empty()) {
        std::fprintf(stderr, "no benchmark repository\n");
        return 1;
    }
    std::string const git = "git -C '" + repo + "' ";
    std::vector<std::string> commits;
    for (char const* revision : {"HEAD", "HEAD~5"})
        commits.push_back(value_of(git + "rev-parse " + revision));
    commits.push_back(value_of(git + "log --merges -1 --format=%H"));

    auto repository = open_repository(repo);
    if (repository.is_error()) {
        std::fprintf(stderr, "%s\n", repository.error().chain().c_str());
        return 1;
    }

    // Our patches against git's, for the same commits (a merge against its first parent).
    bool match = true;
    for (auto const& commit : commits) {
        auto changes = load_commit_changes(repository.value().get(), commit);
        if (changes.is_error()) {
            std::fprintf(stderr, "%s\n", changes.error().chain().c_str());
            return 1;
        }
        std::string ours;
        for (auto const& patch : changes.value().patches)
            ours += patch;
        std::string const theirs = output_of(git + "diff -M " + commit + "^ " + commit);
        if (ours != theirs) {
            match = false;
            std::fprintf(stderr, "patch of %s differs:\n%s---- git:\n%s", commit.c_str(),
                         ours.c_str(), theirs.c_str());
        }
    }

    constexpr int rounds = 15;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < rounds; ++round) {
        for (auto const& commit : commits) {
            auto const start = Clock::now();
            auto changes = load_commit_changes(repository.value().get(), commit);
            ours.push_back(milliseconds_since(start));
            if (changes.is_error())
                return 1;
            auto const git_start = Clock::now();
            run_quietly({"git", "-C", repo, "show", "--numstat", "-p", commit});
            theirs.push_back(milliseconds_since(git_start));
        }
    }
    double const ours_ms = bench::median(ours);
    double const git_ms = bench::median(theirs);
    std::printf("commit_show_ms: %.2f\n", ours_ms);
    std::printf("git_show_ms: %.2f\n", git_ms);
    std::printf("commit_show_vs_git_show_ratio: %.3f\n", git_ms > 0 ? ours_ms / git_ms : 0.0);
    std::printf("commit_show_patches_match: %d\n", match ? 1 : 0);
    return 0;
}
