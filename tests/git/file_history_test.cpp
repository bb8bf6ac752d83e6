// labels: git
#include "git/file_history.h"

#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/repository_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace git_client {

// Prints an entry as the first eight characters of its commit id and its path, so a failed
// EXPECT_EQ on entry vectors shows readable values.
std::ostream& operator<<(std::ostream& out, FileHistoryEntry const& entry)
{
    return out << entry.commit.substr(0, 8) << " " << entry.path;
}

namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// `git log --follow --name-only` of `path`: each commit with the path it shows.
std::vector<FileHistoryEntry> git_history(fs::path const& repo, std::string const& path,
                                          std::string const& start = "HEAD")
{
    // `--format=commit %H` puts each commit on a "commit <id>" line, and `--name-only` follows it
    // with the file name that commit has for the followed path.
    std::istringstream in(
        git(repo, {"log", "--follow", "--format=commit %H", "--name-only", start, "--", path}));
    std::vector<FileHistoryEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        // A "commit " line opens an entry with an empty path, and the next non-blank line fills
        // the path. For example, "commit abc", "", "c.txt" yields {abc, c.txt}. A name seen before
        // any commit line is dropped because `out` is still empty.
        if (line.starts_with("commit "))
            out.push_back(FileHistoryEntry{line.substr(7), ""});
        else if (!line.empty() && !out.empty())
            out.back().path = line;
    }
    return out;
}

class FileHistoryTest : public RepositoryTest {
  protected:
    // Stages every change, deletions included, and commits even when nothing changed. Both dates
    // are set to `date`, so the commits' order in time is fixed.
    void commit_at(std::string const& message, std::string const& date)
    {
        run_git({"add", "-A"});
        run_command({"git", "commit", "-q", "--allow-empty", "-m", message}, repo(),
                    {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
    }

    std::string lines(std::string const& prefix, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += prefix + " line " + std::to_string(i) + "\n";
        return out;
    }

    // Opens the repository anew on each call. The callback adds each batch's size to `*handed`
    // when a counter is given and always returns true.
    Result<std::vector<FileHistoryEntry>> history(std::string const& path,
                                                  std::optional<std::string> const& start = {},
                                                  size_t* handed = nullptr)
    {
        auto repository = open_repository(path_of_repo());
        EXPECT_TRUE(repository.is_ok());
        return file_history(repository.value().get(), path, start,
                            [&](std::span<FileHistoryEntry const> batch) {
                                if (handed)
                                    *handed += batch.size();
                                return true;
                            });
    }

    std::string path_of_repo() const { return repo().string(); }

    // A history with a rename, a copy whose source is then deleted, edits on a side branch
    // merged back, and a file deleted at the end.
    void build_history()
    {
        write("a.txt", lines("a", 20));
        write("other.txt", lines("other", 20));
        commit_at("add a", "2021-01-01T10:00:00+0000");
        write("a.txt", lines("a", 21));
        commit_at("edit a", "2021-01-02T10:00:00+0000");
        fs::create_directories(repo() / "dir");
        run_git({"mv", "a.txt", "dir/b.txt"});
        commit_at("rename a to b", "2021-01-03T10:00:00+0000");
        // The side branch starts at the rename commit, so its edit to dir/b.txt reaches main only
        // through the --no-ff merge below, which makes a real merge commit.
        run_git({"checkout", "-q", "-b", "side"});
        write("dir/b.txt", lines("a", 22));
        commit_at("side edits b", "2021-01-04T10:00:00+0000");
        run_git({"checkout", "-q", "main"});
        write("other.txt", lines("other", 21));
        commit_at("edit other", "2021-01-05T10:00:00+0000");
        run_command({"git", "merge", "-q", "--no-ff", "-m", "merge side", "side"}, repo(),
                    {"GIT_AUTHOR_DATE=2021-01-06T10:00:00+0000",
                     "GIT_COMMITTER_DATE=2021-01-06T10:00:00+0000"});
        // Copied, with a change, then the source deleted.
        std::string copy = read("dir/b.txt");
        copy += "one more line\n";
        write("c.txt", copy);
        commit_at("copy b to c", "2021-01-07T10:00:00+0000");
        fs::remove(repo() / "dir/b.txt");
        commit_at("delete b", "2021-01-08T10:00:00+0000");
        write("c.txt", copy + "and another\n");
        commit_at("edit c", "2021-01-09T10:00:00+0000");
        // Deleting other.txt last makes its history begin with the commit that removes it.
        fs::remove(repo() / "other.txt");
        commit_at("delete other", "2021-01-10T10:00:00+0000");
    }
};

TEST_F(FileHistoryTest, FollowsRenamesAndCopiesAsGitLogFollowDoes)
{
    build_history();
    // c.txt leads back through the copy, dir/b.txt through its deletion, the side edit and the
    // rename from a.txt, and other.txt ends in a deletion.
    for (std::string const path : {"c.txt", "dir/b.txt", "other.txt"}) {
        SCOPED_TRACE(path);
        auto const expected = git_history(repo(), path);
        // If git found nothing, two empty vectors would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty());
        size_t handed = 0;
        auto const actual = history(path, std::nullopt, &handed);
        ASSERT_TRUE(actual.is_ok()) << actual.error().message();
        EXPECT_EQ(actual.value(), expected);
        EXPECT_EQ(handed, expected.size()) << "every commit is handed over once";
    }
    // From an older commit, by an abbreviated id.
    std::string const merge = rev_parse(repo(), "HEAD~4");
    auto const from_merge = history("dir/b.txt", merge.substr(0, 10));
    ASSERT_TRUE(from_merge.is_ok()) << from_merge.error().message();
    EXPECT_EQ(from_merge.value(), git_history(repo(), "dir/b.txt", merge));
}

TEST_F(FileHistoryTest, PathsAndCommitsThatDoNotExistFail)
{
    build_history();
    // No commit ever held never.txt, so file_history reports an error while git's log is just
    // empty.
    auto const never = history("never.txt");
    ASSERT_TRUE(never.is_error());
    EXPECT_EQ(never.error().message(), "no commit has a file at never.txt");
    EXPECT_TRUE(git_history(repo(), "never.txt").empty());

    auto const bad_start = history("c.txt", std::string("0123456789abcdef"));
    ASSERT_TRUE(bad_start.is_error());
    // Only the leading phrase of the message is checked.
    EXPECT_NE(bad_start.error().message().find("no commit has the id"), std::string::npos);

    // The flag is set before the call and no callback is given, so the call returns the
    // "cancelled" error instead of a history.
    std::atomic<bool> cancel{true};
    auto repository = open_repository(path());
    ASSERT_TRUE(repository.is_ok());
    auto const cancelled = file_history(repository.value().get(), "c.txt", {}, {}, &cancel);
    ASSERT_TRUE(cancelled.is_error());
    EXPECT_EQ(cancelled.error().message(), "cancelled");
}

} // namespace
} // namespace git_client
