// labels: git
#include "git/staging_ops.h"
#include "tests/support/regex_count.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// "Stage all" records what "git add -A" records, submodules included, without running
// libgit2's submodule code (it compiles regular expressions whose match data libgit2 leaks).

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GitIsolation);

// One scenario: a name for the trace and a function that changes the prepared repository. It also
// gets the library path, from which a further submodule can be added.
struct StageAllCase {
    char const* name;
    void (*change)(fs::path const& repo, fs::path const& library);
};

TEST(StageAll, RecordsWhatGitAddAllRecords)
{
    // Every case runs on a fresh repository with tracked files, a .gitignore for "*.log" and a
    // committed submodule "sub".
    StageAllCase const cases[] = {
        {"files_of_every_kind",
         [](fs::path const& repo, fs::path const&) {
             write_file(repo / "a.txt", "changed\n");
             fs::remove(repo / "b.txt");
             write_file(repo / "new/deep/e.txt", "new\n");
             write_file(repo / "noise.log", "ignored\n");
             fs::remove(repo / "dir/c.txt");
             // Here a tracked file turns into a link (a type change), noise.log must stay unstaged
             // because it is ignored, and run.sh gains only an executable bit.
             fs::create_symlink("../a.txt", repo / "dir/c.txt");
             fs::permissions(repo / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"submodule_at_another_commit",
         [](fs::path const& repo, fs::path const&) {
             // Moving the submodule's checkout one commit back changes the commit its entry should
             // record.
             git(repo / "sub", {"checkout", "-q", "HEAD~1"});
         }},
        {"submodule_with_a_change_inside",
         [](fs::path const& repo, fs::path const&) {
             write_file(repo / "sub/lib.txt", "edited\n");
             write_file(repo / "a.txt", "changed\n");
         }},
        {"submodule_folder_removed",
         [](fs::path const& repo, fs::path const&) { fs::remove_all(repo / "sub"); }},
        {"submodule_not_checked_out",
         [](fs::path const& repo, fs::path const&) {
             // After deinit the submodule folder is left without a checkout, and the recorded
             // commit must stay as it is.
             git(repo, {"submodule", "deinit", "-q", "-f", "sub"});
         }},
        {"submodule_added_at_another_commit",
         [](fs::path const& repo, fs::path const& library) {
             submodule_add(repo, library, "second");
             git(repo / "second", {"checkout", "-q", "HEAD~1"});
         }},
        {"repository_found_in_the_working_tree",
         [](fs::path const& repo, fs::path const& library) {
             // A clone inside the working tree is a repository that .gitmodules does not list,
             // next to a plain file in the same folder.
             git(repo, {"clone", "-q", library.string(), "found/inner"});
             write_file(repo / "found/plain.txt", "plain\n");
         }},
        {"conflict_resolved_in_the_working_tree",
         [](fs::path const& repo, fs::path const&) {
             git(repo, {"checkout", "-q", "-b", "other"});
             write_file(repo / "a.txt", "theirs\n");
             git(repo, {"commit", "-qam", "theirs"});
             git(repo, {"checkout", "-q", "main"});
             write_file(repo / "a.txt", "ours\n");
             git(repo, {"commit", "-qam", "ours"});
             // run_command returns the exit status instead of treating a failed command as an
             // error, so the expected conflict can be asserted.
             auto merged = run_command({"git", "-C", repo.string(), "merge", "-q", "other"});
             ASSERT_NE(merged.status, 0) << "the merge was meant to conflict";
             // The conflict is resolved only in the file. Staging must replace the conflicting
             // index stages with one entry, as git add does.
             write_file(repo / "a.txt", "both\n");
         }},
        {"submodule_replaced_by_a_file",
         [](fs::path const& repo, fs::path const&) {
             fs::remove_all(repo / "sub");
             write_file(repo / "sub", "now a file\n");
         }},
    };
    // A new TempDir per case keeps every case independent of the ones before it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path const library = dir.path() / "library";
        fs::path const repo = dir.path() / "repo";
        make_submodule_library(library);
        init_repository(repo);
        write_file(repo / "a.txt", "a\n");
        write_file(repo / "b.txt", "b\n");
        write_file(repo / "dir/c.txt", "c\n");
        write_file(repo / "run.sh", "echo\n");
        write_file(repo / ".gitignore", "*.log\n");
        git(repo, {"add", "."});
        git(repo, {"commit", "-qm", "base"});
        submodule_add(repo, library, "sub");
        git(repo, {"commit", "-qm", "sub"});
        c.change(repo, library);

        // The expected state comes from real git. It runs "add -A" on a recursive copy of the
        // changed repository, with links copied as links so type changes survive the copy.
        fs::path const expected = dir.path() / "expected";
        fs::copy(repo, expected, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        git(expected, {"add", "-A"});

        // Any regular expression compiled during stage_all raises the counter, and the case then
        // fails.
        int const before = compiled_regular_expressions();
        ASSERT_OK(stage_all(repo.string()));
        EXPECT_EQ(compiled_regular_expressions() - before, 0);
        // "ls-files -s" lists mode, object id and stage for each path, so equal output means the
        // same index. Equal status output shows that the two repositories agree on the working
        // tree as well.
        EXPECT_EQ(git(repo, {"ls-files", "-s"}), git(expected, {"ls-files", "-s"}));
        EXPECT_EQ(git(repo, {"status", "--porcelain"}), git(expected, {"status", "--porcelain"}));
    }
}

} // namespace
} // namespace git_client
