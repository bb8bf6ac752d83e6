// Measures whether a long session grows without bound: the resident memory after 1,000
// snapshot reloads and 100 local operations, against the same after the first 10 reloads,
// on a small repository with remotes, branches, a tag, a stash and changed files, and again
// (in a process of its own) on one with submodules in the states a user meets, and on that
// one with a file renamed in the working tree, which the load shows from libgit2's status list,
// and on a shallow clone, whose history libgit2 cannot walk.
//
//   session_bench     prints long_session_rss_growth_percent (target: at most 5),
//                     submodule_session_rss_growth_percent,
//                     submodule_rename_session_rss_growth_percent and
//                     shallow_session_rss_growth_percent beside it

#include "git/snapshot.h"
#include "git/staging_ops.h"
#include "tests/support/shown_hunk.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace git_client;
namespace fs = std::filesystem;

constexpr int early_reload_count = 10;
constexpr int reload_count = 1000;
constexpr int operation_count = 100;

// Resident memory in KiB as the system sees it. The heap is not trimmed first: memory the
// allocator keeps after a free is memory the session costs the machine too, and a leak must
// not hide behind pages that happen to be returned.
long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool shell(std::string const& command)
{
    return std::system(command.c_str()) == 0;
}

// A repository with what every part of the snapshot reads: remotes, branches with an
// upstream, a tag, a stash, staged, unstaged and untracked files.
bool make_repository(fs::path const& repo)
{
    std::string const r = "cd '" + repo.string() + "' && ";
    return shell("git init -q -b main '" + repo.string() + "'") &&
           shell(r + "git config user.name Bench && git config user.email bench@example.com") &&
           shell(r + "for i in $(seq 1 40); do seq 1 $i > f$i.txt; done && git add -A && "
                     "git commit -qm base && git tag v1 && git branch topic && "
                     "git remote add origin https://example.com/a.git && "
                     "git remote add mirror ssh://git@example.com/b.git && "
                     "git update-ref refs/remotes/origin/main HEAD && "
                     "git branch -u origin/main && echo s >> f1.txt && git stash -q && "
                     "for i in 2 3 4 5; do echo x >> f$i.txt; done && git add f2.txt && "
                     "echo new > untracked.txt");
}

// The same repository with two submodules: one at its recorded commit, one checked out at
// another commit with a changed file inside. Every reload compares both gitlinks.
bool make_submodule_repository(fs::path const& repo)
{
    fs::path const library = repo.parent_path() / "library";
    std::string const l = "cd '" + library.string() + "' && ";
    std::string const r = "cd '" + repo.string() + "' && ";
    return make_repository(repo) && shell("git init -q -b main '" + library.string() + "'") &&
           shell(l + "git config user.name Bench && git config user.email bench@example.com && "
                     "echo one > lib.txt && git add lib.txt && git commit -qm one && "
                     "echo two > lib.txt && git commit -qam two") &&
           shell(r +
                 "git stash -q && "
                 "git -c protocol.file.allow=always submodule -q add '" +
                 library.string() +
                 "' one && git -c protocol.file.allow=always submodule -q "
                 "add '" +
                 library.string() +
                 "' two && "
                 "git commit -qm submodules && git stash pop -q && "
                 "git -C two checkout -q HEAD~1 && echo dirty >> two/lib.txt");
}

// The same with a file renamed in the working tree but not yet staged.
bool make_submodule_rename_repository(fs::path const& repo)
{
    return make_submodule_repository(repo) &&
           shell("cd '" + repo.string() + "' && mv f30.txt moved30.txt");
}

// A shallow clone of the first repository's history, with files changed as in it.
bool make_shallow_repository(fs::path const& repo)
{
    fs::path const source = repo.parent_path() / "source";
    std::string const r = "cd '" + repo.string() + "' && ";
    return make_repository(source) &&
           shell("cd '" + source.string() +
                 "' && for i in $(seq 1 20); do echo $i >> f9.txt && "
                 "git commit -qm c$i f9.txt; done") &&
           shell("git clone -q --depth 10 'file://" + source.string() + "' '" + repo.string() +
                 "'") &&
           shell(r + "git config user.name Bench && git config user.email bench@example.com && "
                     "for i in 2 3 4 5; do echo x >> f$i.txt; done && git add f2.txt && "
                     "echo new > untracked.txt");
}

// One of the everyday local operations, in turn.
void local_operation(std::string const& repo, int n)
{
    Result<void> done;
    switch (n % 6) {
    case 0:
        done = stage_file(repo, "f3.txt");
        break;
    case 1:
        done = unstage_file(repo, "f3.txt");
        break;
    case 2:
        done = stage_hunk(repo, "f4.txt", testing::hunk_as_shown(repo, "f4.txt", 0),
                          HunkTarget::Stage);
        break;
    case 3:
        done =
            stage_hunk(repo, "f4.txt", testing::hunk_as_shown(repo, "f4.txt", 0, DiffSide::Staged),
                       HunkTarget::Unstage);
        break;
    case 4:
        done = stage_all(repo);
        break;
    case 5:
        done = unstage_all(repo);
        break;
    }
    if (done.is_error())
        std::fprintf(stderr, "operation %d failed: %s\n", n, done.error().chain().c_str());
}

bool reload(std::string const& repo)
{
    auto loaded = load_snapshot(repo);
    if (loaded.is_error()) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().chain().c_str());
        return false;
    }
    return true;
}

// Runs the session on a repository that `make` builds and prints the growth as `figure`.
int run_session(bool (*make)(fs::path const&), char const* figure)
{
    char pattern[] = "/tmp/git-client-session-XXXXXX";
    char* dir = mkdtemp(pattern);
    if (!dir)
        return 1;
    fs::path const repo = fs::path(dir) / "repo";
    if (!make(repo)) {
        std::fprintf(stderr, "could not build the repository\n");
        return 1;
    }
    std::string const path = repo.string();

    // Operations are spread evenly over the reloads, as a user's would be.
    int operations = 0;
    auto step = [&](int i) {
        if (!reload(path))
            return false;
        if ((i + 1) % (reload_count / operation_count) == 0)
            local_operation(path, operations++);
        return true;
    };
    int i = 0;
    for (; i < early_reload_count; ++i) {
        if (!step(i))
            return 1;
    }
    long const early = resident_kib();
    for (; i < reload_count; ++i) {
        if (!step(i))
            return 1;
    }
    long const late = resident_kib();

    std::printf("%s_rss_after_%d_reloads_kib: %ld\n", figure, early_reload_count, early);
    std::printf("%s_rss_after_%d_reloads_and_%d_operations_kib: %ld\n", figure, reload_count,
                operations, late);
    std::printf("%s_rss_growth_percent: %.1f\n", figure,
                100.0 * static_cast<double>(late - early) / static_cast<double>(early));
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

// Each session runs in a child of its own, so that one's heap does not hide the other's growth.
int run_in_child(bool (*make)(fs::path const&), char const* figure)
{
    std::fflush(stdout);
    pid_t const child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
        _exit(run_session(make, figure));
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

} // namespace

int main()
{
    int const plain = run_in_child(make_repository, "long_session");
    int const submodules = run_in_child(make_submodule_repository, "submodule_session");
    int const renamed = run_in_child(make_submodule_rename_repository, "submodule_rename_session");
    int const shallow = run_in_child(make_shallow_repository, "shallow_session");
    for (int result : {plain, submodules, renamed, shallow}) {
        if (result != 0)
            return result;
    }
    return 0;
}
