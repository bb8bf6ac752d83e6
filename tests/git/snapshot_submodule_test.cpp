// labels: git
#include "git/repository.h"
#include "git/snapshot.h"
#include "git/snapshot_gitlinks.h"
#include "git/snapshot_steps.h"
#include "git2/lookup.h"
#include "tests/support/regex_count.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// Submodules in the states a user meets them in load as libgit2's own status list and diff
// show them, although the fast load compares them without libgit2's submodule code.
// libgit2's submodule code looks .gitmodules up with regular expressions, whose match data
// libgit2 1.5.1 leaks: a window reloading a repository with submodules would grow on every
// reload, so a fast load must compile none.

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GitIsolation);

// Writes the setting into the working tree's .gitmodules, keyed by submodule name. Cases that need
// the setting committed run a commit afterwards.
void set_ignore(fs::path const& repo, std::string const& name, std::string const& value)
{
    git(repo, {"config", "-f", ".gitmodules", "submodule." + name + ".ignore", value});
}

// "path kind" for each entry of a list, kind as a letter: A, M, D.
std::vector<std::string> listed(std::vector<FileEntry> const& entries)
{
    std::vector<std::string> out;
    for (auto const& entry : entries) {
        // Every kind other than Added or Deleted, including Renamed, is written as M.
        char const kind = entry.kind == ChangeKind::Added     ? 'A'
                          : entry.kind == ChangeKind::Deleted ? 'D'
                                                              : 'M';
        out.push_back(entry.path + " " + kind);
    }
    return out;
}

// Loads `repo` both ways and expects the same result, with no regular expression compiled by
// the fast load. Returns how many the plain load compiled.
int expect_loads_agree(fs::path const& repo, LoadedSnapshot& fast)
{
    // The count of compiled regular expressions taken before and after the fast load is how the
    // test sees whether libgit2's submodule code ran.
    int const before = compiled_regular_expressions();
    auto loaded = load_snapshot(repo.string());
    EXPECT_OK(loaded);
    // On failure the function returns 0 so the caller's sum is unchanged; the failure has already
    // been recorded.
    if (loaded.is_error())
        return 0;
    EXPECT_EQ(compiled_regular_expressions() - before, 0)
        << "the fast load ran libgit2's submodule code";
    // The fast result is handed back through `fast` so the caller can check its lists and diffs.
    fast = loaded.release_value();
    auto repository = open_repository(repo.string());
    EXPECT_OK(repository);
    if (repository.is_error())
        return 0;
    int const plain_before = compiled_regular_expressions();
    // The Plain strategy, run on the same repository, is the reference the fast load must equal.
    LoadedSnapshot const plain =
        load_snapshot_from(repository.value().get(), SnapshotStrategy::Plain);
    EXPECT_TRUE(fast.snapshot == plain.snapshot) << "strategies disagree on the snapshot";
    EXPECT_TRUE(fast.diffs == plain.diffs) << "strategies disagree on the diffs";
    // Only the plain load's count is returned. The caller adds these up over all cases to show
    // that the counter can see libgit2's submodule code at all.
    return compiled_regular_expressions() - plain_before;
}

// Whether `entries` list `path` as `kind`.
bool lists(std::vector<FileEntry> const& entries, std::string const& path, ChangeKind kind)
{
    return std::any_of(entries.begin(), entries.end(), [&](FileEntry const& entry) {
        return entry.path == path && entry.kind == kind;
    });
}

// Which commit of the library a submodule's working-tree diff shows as checked out.
enum class Checkout : uint8_t { None, Newest, Previous };

// Expected lists use the "path kind" form from listed(), in the order the snapshot gives them.
// Fields left out of a case take their defaults.
struct SubmoduleCase {
    char const* name;
    void (*change)(fs::path const& repo, fs::path const& library);
    std::vector<std::string> staged;
    std::vector<std::string> unstaged;
    // The unstaged diff of "sub" (or of the one submodule listed as unstaged).
    Checkout shown = Checkout::None;
    // Whether the shown commit line must end in "-dirty".
    bool dirty = false;
};

// The library, with two commits, is added as the submodule "sub" of a repository and
// committed there; each case then changes what a user would.
TEST(SnapshotOfSubmodules, ShowsWhatLibgit2sStatusShows)
{
    using C = Checkout;
    // A case with empty lists expects nothing to be reported for the submodule at all.
    SubmoduleCase const cases[] = {
        {"at_the_recorded_commit", [](fs::path const&, fs::path const&) {}, {}, {}},
        {"checked_out_at_another_commit",
         [](fs::path const& repo, fs::path const&) {
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
         },
         {},
         {"sub M"},
         C::Previous},
        {"uninitialised",
         [](fs::path const& repo, fs::path const&) {
             // Deinit empties the submodule's directory, and nothing is reported for it.
             git(repo, {"submodule", "deinit", "-q", "-f", "sub"});
         },
         {},
         {}},
        {"directory_removed",
         [](fs::path const& repo, fs::path const&) { fs::remove_all(repo / "sub"); },
         {},
         {"sub D"}},
        {"changed_file_inside",
         [](fs::path const& repo, fs::path const&) {
             write_file(repo / "sub/lib.txt", "edited\n");
         },
         {},
         {"sub M"},
         C::Newest,
         true},
        {"untracked_file_inside",
         [](fs::path const& repo, fs::path const&) { write_file(repo / "sub/new.txt", "new\n"); },
         {},
         {"sub M"},
         C::Newest,
         true},
        {"staged_change_inside",
         [](fs::path const& repo, fs::path const&) {
             write_file(repo / "sub/lib.txt", "edited\n");
             // A change staged inside the submodule still shows only as sub being modified and
             // dirty in the parent's unstaged list.
             git(repo / "sub", {"add", "lib.txt"});
         },
         {},
         {"sub M"},
         C::Newest,
         true},
        {"another_commit_and_a_change_inside",
         [](fs::path const& repo, fs::path const&) {
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
             write_file(repo / "sub/lib.txt", "edited\n");
         },
         {},
         {"sub M"},
         C::Previous,
         true},
        {"ignore_dirty_with_a_change_inside",
         [](fs::path const& repo, fs::path const&) {
             set_ignore(repo, "sub", "dirty");
             // The .gitmodules edit is committed so that it does not itself appear as a change.
             git(repo, {"commit", "-qam", "ignore"});
             write_file(repo / "sub/lib.txt", "edited\n");
         },
         {},
         {}},
        {"ignore_dirty_at_another_commit",
         [](fs::path const& repo, fs::path const&) {
             set_ignore(repo, "sub", "dirty");
             git(repo, {"commit", "-qam", "ignore"});
             // With ignore set to dirty, a different checked-out commit is still reported, but the
             // edit inside is not, so no "-dirty" suffix appears.
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
             write_file(repo / "sub/lib.txt", "edited\n");
         },
         {},
         {"sub M"},
         C::Previous},
        {"ignore_untracked_with_an_untracked_file_inside",
         [](fs::path const& repo, fs::path const&) {
             set_ignore(repo, "sub", "untracked");
             git(repo, {"commit", "-qam", "ignore"});
             write_file(repo / "sub/new.txt", "new\n");
         },
         {},
         {}},
        {"ignore_all_at_another_commit_with_a_change_inside",
         [](fs::path const& repo, fs::path const&) {
             // With ignore set to all, neither the other commit nor the edit inside is reported.
             set_ignore(repo, "sub", "all");
             git(repo, {"commit", "-qam", "ignore"});
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
             write_file(repo / "sub/lib.txt", "edited\n");
         },
         {},
         {}},
        {"ignore_all_not_yet_committed_counts",
         [](fs::path const& repo, fs::path const&) {
             set_ignore(repo, "sub", "true");
             // The setting stays uncommitted. It still hides sub's other commit, while .gitmodules
             // itself is listed as modified.
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
         },
         {},
         {".gitmodules M"}},
        // libgit2 reads `ignore` from .gitmodules only, and under the submodule's path.
        {"ignore_all_in_the_repository_configuration_does_not_count",
         [](fs::path const& repo, fs::path const&) {
             // This setting goes to the repository's own configuration rather than to .gitmodules.
             git(repo, {"config", "submodule.sub.ignore", "all"});
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
         },
         {},
         {"sub M"},
         C::Previous},
        {"ignore_all_under_a_name_other_than_the_path_does_not_count",
         [](fs::path const& repo, fs::path const& library) {
             // The submodule is added at the path "other" under the name "lib", and the setting is
             // keyed by that name.
             submodule_add(repo, library, "other", {"--name", "lib"});
             set_ignore(repo, "lib", "all");
             git(repo, {"commit", "-qam", "other"});
             git(repo / "other", {"checkout", "-q", "HEAD~1"});
         },
         {},
         {"other M"},
         C::Previous},
        {"added_but_not_committed",
         [](fs::path const& repo, fs::path const& library) {
             // Adding without committing stages both the new .gitmodules and the new gitlink.
             submodule_add(repo, library, "second");
         },
         {".gitmodules M", "second A"},
         {}},
        {"added_but_not_committed_with_a_change_inside",
         [](fs::path const& repo, fs::path const& library) {
             submodule_add(repo, library, "second");
             write_file(repo / "second/lib.txt", "edited\n");
         },
         {".gitmodules M", "second A"},
         {"second M"},
         C::Newest,
         true},
        {"another_commit_staged",
         [](fs::path const& repo, fs::path const&) {
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
             // Staging the submodule's new commit moves the change to the staged list and leaves
             // nothing unstaged.
             git(repo, {"add", "sub"});
         },
         {"sub M"},
         {}},
        {"repository_added_without_gitmodules",
         [](fs::path const& repo, fs::path const& library) {
             // A repository cloned in and added directly becomes a gitlink with no .gitmodules
             // entry, and it is judged all the same.
             git(repo, {"clone", "-q", library.string(), "inner"});
             git(repo, {"add", "inner"});
             git(repo, {"commit", "-qm", "inner"});
             git(repo / "inner", {"checkout", "-q", "HEAD~1"});
         },
         {},
         {"inner M"},
         C::Previous},
        {"changed_file_in_a_submodule_of_the_submodule",
         [](fs::path const& repo, fs::path const& library) {
             submodule_add(repo / "sub", library, "nested");
             // The commit inside sub gets its author name and email on the command line.
             git(repo / "sub", {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                "commit", "-qm", "nested"});
             git(repo, {"add", "sub"});
             git(repo, {"commit", "-qm", "nested"});
             // The edit is two submodules deep, so sub is dirty. Its shown commit is not compared
             // here (Checkout::None).
             write_file(repo / "sub/nested/lib.txt", "edited\n");
         },
         {},
         {"sub M"},
         C::None,
         true},
    };
    int plain_expressions = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path const library = dir.path() / "library";
        fs::path const repo = dir.path() / "repo";
        // Each case builds its own library and repository in a fresh directory, so no case sees
        // another's changes.
        make_submodule_library(library);
        init_repository(repo);
        write_file(repo / "base.txt", "base\n");
        // link.txt and Upper.txt are only used in the extra checks after the case's own load.
        write_file(repo / "link.txt", "a file that becomes a link\n");
        write_file(repo / "Upper.txt", "sorts first only where case counts\n");
        git(repo, {"add", "base.txt", "link.txt", "Upper.txt"});
        git(repo, {"commit", "-qm", "base"});
        submodule_add(repo, library, "sub");
        git(repo, {"commit", "-qm", "sub"});
        // The case's change runs after sub has been added and committed.
        c.change(repo, library);

        LoadedSnapshot fast;
        plain_expressions += expect_loads_agree(repo, fast);
        auto repository = open_repository(repo.string());
        ASSERT_OK(repository);
        EXPECT_EQ(listed(fast.snapshot.staged), c.staged);
        EXPECT_EQ(listed(fast.snapshot.unstaged), c.unstaged);
        // Untracked files inside a submodule count toward its dirty state, not toward the parent's
        // untracked list.
        EXPECT_TRUE(fast.snapshot.untracked.empty());

        // The fast load judged every submodule itself, so libgit2's submodule code never ran.
        auto index = repository_index(repository.value().get());
        ASSERT_OK(index);
        // The expected gitlinks are the unstaged entries without .gitmodules and without
        // deletions, because this comparison leaves those two out.
        auto gitlinks = changed_gitlinks(repository.value().get(), index.value().get(), nullptr);
        ASSERT_TRUE(gitlinks.has_value());
        std::vector<std::string> judged;
        for (auto const& gitlink : *gitlinks)
            judged.push_back(gitlink.path + " M");
        std::vector<std::string> expected = c.unstaged;
        std::erase_if(expected, [](std::string const& entry) {
            return entry.starts_with(".gitmodules") || entry.ends_with(" D");
        });
        EXPECT_EQ(judged, expected);

        // A rename in the working tree and a file turned into a link are shown from libgit2's
        // status list; its submodules still must not reach libgit2's submodule code.
        {
            SCOPED_TRACE("renamed in the working tree");
            // The renamed file is expected as Renamed in the unstaged list.
            fs::rename(repo / "base.txt", repo / "moved.txt");
            LoadedSnapshot renamed;
            plain_expressions += expect_loads_agree(repo, renamed);
            EXPECT_TRUE(lists(renamed.snapshot.unstaged, "base.txt", ChangeKind::Renamed));
        }
        {
            SCOPED_TRACE("turned into a link");
            fs::remove(repo / "link.txt");
            // The link points at moved.txt, which exists after the rename above.
            fs::create_symlink("moved.txt", repo / "link.txt");
            LoadedSnapshot linked;
            plain_expressions += expect_loads_agree(repo, linked);
            EXPECT_NE(linked.diffs.find("link.txt", DiffSide::Unstaged), nullptr);
        }
        {
            // The list is then ordered ignoring case, and the submodules are filed so too.
            SCOPED_TRACE("case-insensitive index");
            // Upper.txt is changed while core.ignorecase is on. The setting and the file are both
            // restored before the next step.
            git(repo, {"config", "core.ignorecase", "true"});
            write_file(repo / "Upper.txt", "changed\n");
            LoadedSnapshot folded;
            plain_expressions += expect_loads_agree(repo, folded);
            git(repo, {"config", "--unset", "core.ignorecase"});
            git(repo, {"checkout", "-q", "--", "Upper.txt"});
        }
        // These edits are undone. The diff checks below use `fast`, which was loaded before them.
        fs::rename(repo / "moved.txt", repo / "base.txt");
        git(repo, {"checkout", "-q", "--", "link.txt"});

        // Only cases with exactly one unstaged entry that is not a deletion have a single diff to
        // inspect.
        if (c.unstaged.size() != 1 || c.unstaged[0].ends_with(" D"))
            continue;
        std::string const path = c.unstaged[0].substr(0, c.unstaged[0].find(' '));
        FileDiff const* diff = fast.diffs.find(path, DiffSide::Unstaged);
        ASSERT_NE(diff, nullptr);
        ASSERT_FALSE(diff->lines.empty());
        // The diff's last line holds the submodule's "Subproject commit" text.
        std::string const shown = diff->lines.back().text;
        if (c.shown != Checkout::None) {
            std::string const commit =
                git(library, {"rev-parse", c.shown == Checkout::Newest ? "HEAD" : "HEAD~1"});
            EXPECT_EQ(shown, "Subproject commit " + commit.substr(0, commit.find('\n')) +
                                 (c.dirty ? "-dirty" : ""));
        }
        // The "-dirty" suffix is checked for every case here, including those whose commit is not
        // compared.
        EXPECT_EQ(shown.ends_with("-dirty"), c.dirty) << shown;
    }
    // The plain load runs libgit2's submodule code: the count above can see it.
    EXPECT_GT(plain_expressions, 0);
}

} // namespace
} // namespace git_client
