/*
 * Checks that SnapshotLoader, told which working-tree paths changed, loads the same snapshot and
 * diffs as a fresh load_snapshot made at that moment. A global environment isolates git
 * configuration and fixes the author and committer dates, so commits do not depend on when the
 * test runs. One test drives a single loader through 40 seeded random changes for each of three
 * seeds and compares after every step. Another makes changes that live only inside the git
 * directory and passes no paths for them. The comparison helper always loads through the loader
 * first, then fully.
 */
#include "git/snapshot_loader.h"

#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

class SnapshotLoaderEnvironment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // These dates apply to every commit that any test in this program makes through git.
        isolate_git_configuration();
        ::setenv("GIT_AUTHOR_DATE", "1600000000 +0000", 1);
        ::setenv("GIT_COMMITTER_DATE", "1600000000 +0000", 1);
    }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SnapshotLoaderEnvironment);

// Checks that the loader's load, given `changed`, equals a full load made now.
void expect_same_as_full_load(SnapshotLoader& loader, fs::path const& repo,
                              std::vector<std::string> const& changed,
                              SnapshotLoader::Scope scope = SnapshotLoader::Scope::ChangedPaths)
{
    // ASSERT_OK returns only from this helper. For that reason the random test checks HasFailure
    // itself after each call.
    auto reloaded = loader.load(changed, scope);
    ASSERT_OK(reloaded);
    auto full = load_snapshot(repo.string());
    ASSERT_OK(full);
    EXPECT_TRUE(reloaded.value().snapshot == full.value().snapshot)
        << "the snapshots differ after a change of " << ::testing::PrintToString(changed);
    EXPECT_TRUE(reloaded.value().diffs == full.value().diffs)
        << "the diffs differ after a change of " << ::testing::PrintToString(changed);
}

std::string lines(std::mt19937& random, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(random() % 50) + "\n";
    return text;
}

// One random change to the repository; returns the working-tree paths it touched (none for
// changes made only inside the git directory).
std::vector<std::string> random_change(std::mt19937& random, fs::path const& repo,
                                       std::vector<std::string> const& names)
{
    // The file is drawn before the kind of change. Cases that never use it still consume this
    // draw.
    std::string const name = names[random() % names.size()];
    fs::path const file = repo / name;
    // Fourteen kinds of change; cases 0 to 2 all rewrite the file, so a rewrite is the most common
    // step.
    switch (random() % 14) {
    case 0:
    case 1:
    case 2:
        write_file(file, lines(random, 1 + static_cast<int>(random() % 30)));
        return {name};
    case 3:
        if (fs::exists(file))
            write_file(file, read_file(file) + "appended\n");
        else
            write_file(file, "back\n");
        return {name};
    case 4:
        fs::remove(file);
        return {name};
    case 5:
        // Adding and resetting change only the index, so no path is reported and the loader must
        // notice the change itself. With -f, a name ignored by a .gitignore that case 10 wrote is
        // staged anyway.
        git(repo, {"add", "-A", "-f", "--", name});
        return {};
    case 6:
        git(repo, {"reset", "-q", "--", name});
        return {};
    case 7:
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "--allow-empty", "-m", "step"});
        return {};
    case 8:
        // The branch is moved or created at HEAD, among three names, which changes references
        // only.
        git(repo, {"branch", "-f", "side-" + std::to_string(random() % 3)});
        return {};
    case 9:
        if (fs::exists(file)) {
            // Only the owner's execute bit flips. The content stays the same, yet the path is
            // still reported.
            fs::permissions(file, fs::perms::owner_exec,
                            random() % 2 ? fs::perm_options::add : fs::perm_options::remove);
        }
        return {name};
    case 10:
        // Either rule can change the untracked and ignored state of many files, but only
        // .gitignore is named.
        write_file(repo / ".gitignore", random() % 2 ? "*.log\n" : "d1/\n");
        return {".gitignore"};
    case 11: {
        // A whole directory gone, named by the directory alone.
        std::string const folder = "d" + std::to_string(random() % 3);
        // Only the directory is reported, not the files inside it. The loader must widen a
        // directory hint to everything beneath it.
        fs::remove_all(repo / folder);
        return {folder};
    }
    case 12:
        // An empty file gets CRLF line ends, and any other file is emptied.
        write_file(file, read_file(file).empty() ? "x\r\ny\r\n" : "");
        return {name};
    default: {
        // A new file in a directory that may have been removed: the directory is new too.
        std::string const created = "d2/new" + std::to_string(random() % 4) + ".log";
        // The check runs before the write, since writing the file brings d2 back. The hint must
        // then name the new directory and not just the file.
        bool const new_folder = !fs::exists(repo / "d2");
        write_file(repo / created, "log\n");
        if (new_folder)
            return {"d2"};
        return {created};
    }
    }
}

TEST(SnapshotLoader, RandomEditSequencesLoadAsAFullLoadDoes)
{
    std::vector<std::string> const names = {"top.txt",   "d0/a.txt", "d0/b.c",   "d1/c.txt",
                                            "d1/e/f.rs", "d2/g.txt", "d2/h.txt", "z.md"};
    // Each seed builds a fresh repository and replays its own sequence. The trace shows the seed
    // and step at which a mismatch appears.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        fs::path const repo = dir.path();
        init_repository(repo);
        for (auto const& name : names)
            write_file(repo / name, lines(random, 20));
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "base"});

        auto opened = SnapshotLoader::open(repo.string());
        ASSERT_OK(opened);
        SnapshotLoader loader = opened.release_value();
        // The first load, made with no hint, must already match a full load.
        expect_same_as_full_load(loader, repo, {});
        for (int step = 0; step < 40; ++step) {
            auto changed = random_change(random, repo, names);
            SCOPED_TRACE("step " + std::to_string(step));
            expect_same_as_full_load(loader, repo, changed);
            // Once one step differs, every later comparison would start from a wrong state, so the
            // test stops.
            if (::testing::Test::HasFailure())
                return;
        }
        // A final Everything load checks the loader's full rescan after all the steps.
        expect_same_as_full_load(loader, repo, {}, SnapshotLoader::Scope::Everything);
    }
}

// The git directory's own changes need no hint: a commit, a new branch, an index written by
// another program and a configuration change all show in the next load.
TEST(SnapshotLoader, ChangesInsideTheGitDirectoryNeedNoHint)
{
    TempDir dir;
    fs::path const repo = dir.path();
    init_repository(repo);
    write_file(repo / "a.txt", "one\n");
    write_file(repo / "b.txt", "two\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    auto opened = SnapshotLoader::open(repo.string());
    ASSERT_OK(opened);
    SnapshotLoader loader = opened.release_value();
    expect_same_as_full_load(loader, repo, {});

    write_file(repo / "a.txt", "one changed\n");
    expect_same_as_full_load(loader, repo, {"a.txt"});
    // Only the index changes here, so no hint is given.
    git(repo, {"add", "a.txt"});
    expect_same_as_full_load(loader, repo, {});
    git(repo, {"commit", "-q", "-m", "second"});
    expect_same_as_full_load(loader, repo, {});
    // A tag and a configuration change both land in the git directory and are checked by one load
    // with no hint.
    git(repo, {"tag", "v1"});
    git(repo, {"config", "user.name", "Someone Else"});
    expect_same_as_full_load(loader, repo, {});
    write_file(repo / "a.txt", "one\r\nchanged\r\n");
    // Turning on autocrlf changes how a.txt's CRLF text compares to the index, so a.txt is named
    // alongside the configuration change.
    git(repo, {"config", "core.autocrlf", "true"});
    expect_same_as_full_load(loader, repo, {"a.txt"});
    // Marking *.txt as -diff changes how every text file's diff is shown, so .gitattributes is
    // named along with the edited b.txt.
    write_file(repo / ".gitattributes", "*.txt -diff\n");
    write_file(repo / "b.txt", "two changed\n");
    expect_same_as_full_load(loader, repo, {".gitattributes", "b.txt"});
}

} // namespace
} // namespace git_client
