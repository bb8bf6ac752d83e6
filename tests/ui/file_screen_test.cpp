// The File screen: a file's history (following renames) and blame, opened from the Changes
// screen's diff header and from a commit's file, read in the background, judged by the git CLI.

#include "base/hex.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"
#include "ui/file_view.h"
#include "ui/history_view.h"

#include <map>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::commit_file;
using testing::git;
using testing::ids_of;
using testing::lines_of;
using testing::rev_parse;
using zarn_ui::event::Key;

// The commit of each line as `git blame --porcelain` names it.
std::vector<std::string> git_blame_commits(fs::path const& repo, std::vector<std::string> args)
{
    args.insert(args.begin(), {"blame", "--porcelain"});
    std::vector<std::string> commits;
    for (auto const& line : lines_of(git(repo, args))) {
        // A header line: the id, the original line, the final line[, the group's size].
        if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40)
            commits.push_back(line.substr(0, 40));
    }
    return commits;
}

std::vector<std::string> shown_blame_commits(FileView const& file)
{
    std::vector<std::string> commits(file.blame.lines.size());
    for (BlameBlock const& block : file.blame.blocks) {
        for (size_t i = 0; i < block.count; ++i)
            commits.at(block.first_line - 1 + i) = file.blame.commits.at(block.commit).id;
    }
    return commits;
}

class FileScreenTest : public testing::RepositoryWindowTest {
  protected:
    // notes.txt: written, renamed to doc/notes.md, edited; then changed in the working tree.
    void SetUp() override
    {
        testing::init_repository(repo());
        commit_file(repo(), "notes.txt", "one\ntwo\nthree\n", "write notes");
        commit_file(repo(), "other.txt", "x\n", "other file");
        fs::create_directories(repo() / "doc");
        git(repo(), {"mv", "notes.txt", "doc/notes.md"});
        git(repo(), {"commit", "-q", "-m", "move notes"});
        commit_file(repo(), "doc/notes.md", "one\n2\nthree\nfour\n", "edit notes");
        testing::write_file(repo() / "doc/notes.md", "one\n2\nthree\nfour\nfive\n");
    }
};

// "History" over the Changes screen's diff lists the commits git log --follow lists, with the
// path the file had in each; a row shows that commit's diff of the file.
TEST_F(FileScreenTest, HistoryFromTheDiffHeaderFollowsRenamesAsGitLogDoes)
{
    auto window = open_window();
    ASSERT_TRUE(window.press("git.file-history"));
    window.wait_for_history();
    auto const& state = window.state();
    EXPECT_EQ(state.screen, Screen::File);
    auto const& file = state.file;
    ASSERT_FALSE(file.history_error) << *file.history_error;
    std::vector<std::string> const ids = ids_of(file.history);
    EXPECT_EQ(ids, lines_of(git(repo(), {"log", "--follow", "--format=%H", "--", "doc/notes.md"})));
    EXPECT_EQ(file.history_paths,
              (std::vector<std::string>{"doc/notes.md", "doc/notes.md", "notes.txt"}));
    ASSERT_TRUE(file.diff);
    EXPECT_EQ(file.diff->additions(), 2u);

    ASSERT_TRUE(window.press("git.file-history:" + ids.back()));
    window.wait_for_history();
    ASSERT_TRUE(file.diff);
    EXPECT_TRUE(file.diff->is_new);
    EXPECT_EQ(file.diff->additions(), 3u);
    window.key(Key::Up);
    window.wait_for_history();
    EXPECT_EQ(file.selected, 1u);
}

// The blame of the working copy: git's commit for every line, "not committed yet" for the new
// one; blaming a block's parent goes one step back; the whitespace toggle blames again.
TEST_F(FileScreenTest, BlameMatchesGitLineForLineAndStepsBackToTheParent)
{
    auto window = open_window();
    ASSERT_TRUE(window.press("git.file-history"));
    ASSERT_TRUE(window.press("git.file.blame"));
    window.wait_for_history();
    auto const& file = window.state().file;
    ASSERT_FALSE(file.blame_error) << *file.blame_error;
    EXPECT_EQ(shown_blame_commits(file), git_blame_commits(repo(), {"--", "doc/notes.md"}));
    EXPECT_EQ(shown_blame_commits(file).back(), std::string(uncommitted_id));
    ASSERT_TRUE(file.blame_text);
    EXPECT_EQ(file.blame_text->lines.size(), 5u);

    // Line 2 came with "edit notes": its parent is "move notes", where the line was "two".
    std::string const edit = rev_parse(repo(), "HEAD");
    ASSERT_TRUE(window.press("git.blame.parent:2"));
    window.wait_for_history();
    EXPECT_EQ(file.blame_commit, rev_parse(repo(), "HEAD~1"));
    EXPECT_EQ(file.blame_path, "doc/notes.md");
    EXPECT_EQ(shown_blame_commits(file),
              git_blame_commits(repo(), {rev_parse(repo(), "HEAD~1"), "--", "doc/notes.md"}));
    EXPECT_EQ(file.blame.lines.at(1), "two");

    ASSERT_TRUE(window.press("git.blame.ignore-whitespace"));
    window.wait_for_history();
    EXPECT_TRUE(file.ignore_whitespace);
    EXPECT_EQ(shown_blame_commits(file),
              git_blame_commits(repo(), {"-w", rev_parse(repo(), "HEAD~1"), "--", "doc/notes.md"}));

    // A block opens its commit in History.
    ASSERT_TRUE(window.press("git.blame.block:1"));
    window.wait_for_history();
    EXPECT_EQ(window.state().screen, Screen::History);
    ASSERT_NE(selected_commit_entry(window.state()), nullptr);
    EXPECT_EQ(selected_commit_entry(window.state())->id, rev_parse(repo(), "HEAD~3"));
}

// A commit's file opens its blame at that commit.
TEST_F(FileScreenTest, ACommitsFileOpensItsBlameAtThatCommit)
{
    auto window = open_window();
    window.character(U'2');
    window.key(Key::Down);
    window.wait_for_history();
    ASSERT_TRUE(window.click_node("git.commit-file:" + hex_bytes("doc/notes.md")));
    ASSERT_TRUE(window.press("git.commit-file.blame"));
    window.wait_for_history();
    auto const& file = window.state().file;
    EXPECT_EQ(window.state().screen, Screen::File);
    EXPECT_EQ(file.blame_commit, rev_parse(repo(), "HEAD~1"));
    EXPECT_EQ(shown_blame_commits(file),
              git_blame_commits(repo(), {rev_parse(repo(), "HEAD~1"), "--", "doc/notes.md"}));
}

} // namespace
} // namespace git_client
