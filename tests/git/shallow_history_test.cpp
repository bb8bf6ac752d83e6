// labels: git
#include "git/snapshot.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// libgit2 1.5.1 cannot walk a shallow repository, so the history of one is walked without it.

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GitIsolation);

std::vector<std::string> history_of(fs::path const& repo)
{
    auto loaded = load_snapshot(repo.string());
    EXPECT_OK(loaded);
    if (loaded.is_error())
        return {};
    return ids_of(loaded.value().snapshot.commits);
}

TEST(ShallowHistory, ShowsTheCommitsThatAreThereInTheWalksOrder)
{
    TempDir dir;
    fs::path const full = dir.path() / "full";
    init_repository(full);
    // Merges of side commits dated hours before their parents: time and topology disagree.
    import_history(full, 1, 460);
    std::string const url = "file://" + full.string();

    // Cut below the commits shown: the same history as libgit2's walk of the whole repository.
    fs::path const deep = dir.path() / "deep";
    git(dir.path(), {"clone", "-q", "--depth", "450", url, deep.string()});
    ASSERT_TRUE(fs::exists(deep / ".git/shallow"));
    std::vector<std::string> const expected = history_of(full);
    ASSERT_EQ(expected.size(), 400u);
    EXPECT_EQ(history_of(deep), expected);

    // Cut within them: what git shows, the boundary commits last, in the order git gives
    // where no two commits share a time.
    fs::path const near = dir.path() / "near";
    git(dir.path(), {"clone", "-q", "--depth", "12", url, near.string()});
    auto const shown = history_of(near);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, lines_of(git(near, {"log", "--date-order", "--format=%H", "--all"})));

    // A clone of one commit shows that commit.
    fs::path const one = dir.path() / "one";
    git(dir.path(), {"clone", "-q", "--depth", "1", url, one.string()});
    EXPECT_EQ(history_of(one), lines_of(git(one, {"rev-parse", "HEAD"})));
}

} // namespace
} // namespace git_client
