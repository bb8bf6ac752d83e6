/*
 * Tests the lookup wrappers, each of which returns a Result holding an owned libgit2 handle, or an
 * error that carries libgit2's code when something is missing. The fixture commits "dir/a.txt"
 * with a .gitattributes that sets "eol=crlf" on text files and names the branch "main". It then
 * records the commit id and opens the repository through repository_open. Tests take handles from
 * one wrapper and pass them to the next, checking found and not-found outcomes. git_code turns an
 * error into a comparable number.
 */
#include "git2/lookup.h"

#include "tests/support/test_support.h"

#include <filesystem>

namespace git_client {
namespace {

using testing::git;
using testing::TempDir;

// The libgit2 code an error carries, or 0 when it carries none.
int git_code(Error const& error)
{
    // An error with no code in the Git domain yields 0, which no expected libgit2 error code
    // equals.
    auto const code = error.find_code(ErrorDomain::Git);
    return code ? code->value : 0;
}

// A repository with one commit on "main", a "dir/a.txt" in it and a line-end filter for
// "*.txt", opened through the helpers.
class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing::isolate_git_configuration();
        testing::init_repository(m_dir.path());
        testing::write_file(m_dir.path() / "dir/a.txt", "hello\n");
        // The attribute makes .txt files text with a conversion on checkout, which gives
        // "dir/a.txt" a filter list in the filter test.
        testing::write_file(m_dir.path() / ".gitattributes", "*.txt text eol=crlf\n");
        git(m_dir.path(), {"add", "-A"});
        git(m_dir.path(), {"commit", "-q", "-m", "base"});
        // -M renames whatever branch the repository started on, so "main" exists regardless of the
        // configured default.
        git(m_dir.path(), {"branch", "-M", "main"});
        // rev-parse prints the 40 hex digits of the id followed by a newline; substr keeps just
        // the digits.
        m_commit = git(m_dir.path(), {"rev-parse", "HEAD"}).substr(0, 40);
        ensure_libgit2_initialized();
        auto repo = repository_open(m_dir.str(), 0);
        ASSERT_OK(repo);
        m_repo = repo.release_value();
    }

    TempDir m_dir;
    std::string m_commit;
    RepositoryPtr m_repo;
};

TEST_F(LookupTest, RevisionThroughABranchKeepsTheReferenceAndAnIdHasNone)
{
    // Resolving a branch name keeps the reference it went through, whereas a bare id resolves with
    // a null reference.
    auto branch = revparse_ext(m_repo.get(), "main");
    ASSERT_OK(branch);
    ASSERT_NE(branch.value().reference, nullptr);
    EXPECT_STREQ(git_reference_name(branch.value().reference.get()), "refs/heads/main");
    EXPECT_EQ(git_object_type(branch.value().object.get()), GIT_OBJECT_COMMIT);

    auto id = revparse_ext(m_repo.get(), m_commit);
    ASSERT_OK(id);
    EXPECT_EQ(id.value().reference, nullptr);
    ASSERT_NE(id.value().object, nullptr);

    auto missing = revparse_ext(m_repo.get(), "no-such-branch");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(git_code(missing.error()), GIT_ENOTFOUND);
}

TEST_F(LookupTest, HandlesComeBackOwnedAndMissingThingsAreNotFound)
{
    auto head = revparse_single(m_repo.get(), "HEAD");
    ASSERT_OK(head);
    auto commit = peel_to_commit(head.value().get());
    ASSERT_OK(commit);
    auto tree = commit_tree(commit.value().get());
    ASSERT_OK(tree);

    auto entry = tree_entry_bypath(tree.value().get(), "dir/a.txt");
    ASSERT_OK(entry);
    auto blob = lookup_blob(m_repo.get(), *git_tree_entry_id(entry.value().get()));
    ASSERT_OK(blob);
    // 6 is the length of "hello\n". The line-end rule applies on checkout, so the stored blob
    // keeps its single LF.
    EXPECT_EQ(git_blob_rawsize(blob.value().get()), 6);

    auto no_entry = tree_entry_bypath(tree.value().get(), "dir/b.txt");
    ASSERT_TRUE(no_entry.is_error());
    EXPECT_EQ(git_code(no_entry.error()), GIT_ENOTFOUND);

    // The only commit has no parents, so parent 0 is not found.
    auto no_parent = commit_parent(commit.value().get(), 0);
    ASSERT_TRUE(no_parent.is_error());
    EXPECT_EQ(git_code(no_parent.error()), GIT_ENOTFOUND);

    auto config = repository_config(m_repo.get());
    ASSERT_OK(config);
    // The test expects core.sshCommand to be unset in the isolated configuration, so reading it
    // returns a not-found error.
    auto no_setting = config_entry(config.value().get(), "core.sshCommand");
    ASSERT_TRUE(no_setting.is_error());
    EXPECT_EQ(git_code(no_setting.error()), GIT_ENOTFOUND);
}

TEST_F(LookupTest, FilterListIsNullWhereNoFilterApplies)
{
    auto text =
        load_filter_list(m_repo.get(), "dir/a.txt", GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
    ASSERT_OK(text);
    EXPECT_NE(text.value(), nullptr);

    // No attribute matches "image.png", so no filter applies. That is reported as success with a
    // null list, not as an error.
    auto binary =
        load_filter_list(m_repo.get(), "image.png", GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
    ASSERT_OK(binary);
    EXPECT_EQ(binary.value(), nullptr);
}

TEST_F(LookupTest, ReferenceWrittenWithItsLogMessage)
{
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, m_commit.c_str()), 0);
    // false asks for no overwrite. The message given here is the one the reflog must show below.
    ASSERT_OK(create_reference(m_repo.get(), "refs/heads/copy", id, false, "made by the test"));
    EXPECT_EQ(git(m_dir.path(), {"rev-parse", "copy"}).substr(0, 40), m_commit);

    auto again = create_reference(m_repo.get(), "refs/heads/copy", id, false, nullptr);
    ASSERT_TRUE(again.is_error()) << "without force an existing reference is kept";
    EXPECT_EQ(git_code(again.error()), GIT_EEXISTS);

    auto log = read_reflog(m_repo.get(), "refs/heads/copy");
    ASSERT_OK(log);
    // A single entry shows that the refused second create wrote nothing to the log.
    ASSERT_EQ(git_reflog_entrycount(log.value().get()), 1u);
    EXPECT_STREQ(git_reflog_entry_message(git_reflog_entry_byindex(log.value().get(), 0)),
                 "made by the test");
}

} // namespace
} // namespace git_client
