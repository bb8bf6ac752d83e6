// Hunk and line operations act only on what the user saw, and paths that are no files are
// refused before anything opens them.

#include "diff/shown_change.h"
#include "git/discard_ops.h"
#include "git/line_ops.h"
#include "git/snapshot.h"
#include "git/staging_ops.h"
#include "git/work_tree_file.h"
#include "tests/git/repository_test.h"
#include "tests/support/fifo.h"
#include "tests/support/shown_hunk.h"

#include <filesystem>
#include <functional>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::hunk_as_shown;
using testing::numbered_lines;

std::vector<SelectedLine> lines(std::string_view text)
{
    return parse_line_selection(text).release_value();
}

class ShownChangeOpsTest : public testing::RepositoryTest {
  protected:
    // Everything a refused operation must leave as it was.
    struct Picture {
        std::string file;
        std::string diff;
        std::string cached;
        std::string index;

        bool operator==(Picture const&) const = default;
    };
    Picture picture()
    {
        return {read("f.txt"), run_git({"diff"}), run_git({"diff", "--cached"}),
                testing::read_file(repo() / ".git" / "index")};
    }
};

// The file changes between showing its diff and the press: the hunk shown is no longer there,
// and nothing is staged, unstaged or discarded in its place.
TEST_F(ShownChangeOpsTest, AHunkThatChangedSinceItWasShownIsRefused)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({15}));
    run_git({"add", "f.txt"});
    write("f.txt", numbered_lines({15, 20}));
    ShownHunk const unstaged = hunk_as_shown(path(), "f.txt", 0);
    ShownHunk const staged = hunk_as_shown(path(), "f.txt", 0, DiffSide::Staged);
    ASSERT_NE(unstaged.digest, 0u);
    ASSERT_NE(staged.digest, 0u);

    // An editor saves: the unstaged hunk now holds other text, same place and size.
    std::string edited = numbered_lines({15, 20});
    edited.replace(edited.find("changed 20"), 10, "edited! 20");
    write("f.txt", edited);
    // And someone stages another version of line 15 behind our back.
    std::string other = numbered_lines();
    other.replace(other.find("line 15"), 7, "other 15");
    testing::write_file(m_dir.path() / "other", other);
    std::string const blob = run_git({"hash-object", "-w", (m_dir.path() / "other").string()});
    run_git({"update-index", "--cacheinfo", "100644," + blob.substr(0, 40) + ",f.txt"});
    Picture const before = picture();

    struct Case {
        char const* name;
        std::function<Result<void>()> run;
        char const* nothing;
    };
    Case const cases[] = {
        {"stage", [&] { return stage_hunk(path(), "f.txt", unstaged, HunkTarget::Stage); },
         "staged"},
        {"unstage", [&] { return stage_hunk(path(), "f.txt", staged, HunkTarget::Unstage); },
         "unstaged"},
        {"discard", [&] { return discard_hunk(path(), "f.txt", unstaged); }, "discarded"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(ShownChangeError::Changed)) << result.error().chain();
        EXPECT_EQ(result.error().message(),
                  std::string("f.txt changed since it was shown; nothing was ") + c.nothing);
        EXPECT_TRUE(picture() == before);
    }
}

// An edit elsewhere in the file adds a hunk before the one shown: the hunk shown is still
// found by what it holds, and only it is staged or discarded.
TEST_F(ShownChangeOpsTest, TheHunkShownIsFoundAfterAnUnrelatedEdit)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({15, 29}));
    ShownHunk const middle = hunk_as_shown(path(), "f.txt", 0);
    write("f.txt", numbered_lines({0, 15, 29}));

    ASSERT_OK(stage_hunk(path(), "f.txt", middle, HunkTarget::Stage));
    EXPECT_EQ(run_git({"show", ":f.txt"}), numbered_lines({15}));
    EXPECT_EQ(read("f.txt"), numbered_lines({0, 15, 29}));

    ShownHunk const last = hunk_as_shown(path(), "f.txt", 1);
    write("f.txt", numbered_lines({0, 3, 15, 29}));
    ASSERT_OK(discard_hunk(path(), "f.txt", last));
    EXPECT_EQ(read("f.txt"), numbered_lines({0, 3, 15}));
}

// Lines carry their texts: the same numbers holding other text are refused.
TEST_F(ShownChangeOpsTest, LinesWhoseTextChangedSinceTheyWereShownAreRefused)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({15}));
    auto loaded = load_snapshot(path());
    ASSERT_OK(loaded);
    FileDiff const* diff = loaded.value().diffs.find("f.txt", DiffSide::Unstaged);
    ASSERT_NE(diff, nullptr);
    auto const selection = lines("-16,+16");
    auto const digest = shown_lines_digest(*diff, selection);
    ASSERT_TRUE(digest.has_value());

    std::string edited = numbered_lines({15});
    edited.replace(edited.find("changed 15"), 10, "edited! 15");
    write("f.txt", edited);
    Picture const before = picture();
    for (auto const& [name, run] :
         std::vector<std::pair<char const*, std::function<Result<void>()>>>{
             {"stage", [&] { return stage_lines(path(), "f.txt", selection, digest); }},
             {"discard", [&] { return discard_lines(path(), "f.txt", selection, digest); }}}) {
        SCOPED_TRACE(name);
        auto result = run();
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(LineOpsError::StaleSelection)) << result.error().chain();
        EXPECT_EQ(
            result.error().message().rfind("f.txt changed since it was shown; nothing was ", 0), 0u)
            << result.error().message();
        EXPECT_TRUE(picture() == before);
    }

    // The text shown is still there after an edit elsewhere: the lines are staged.
    write("f.txt", numbered_lines({15}) + "appended\n");
    ASSERT_OK(stage_lines(path(), "f.txt", selection, digest));
    EXPECT_EQ(run_git({"show", ":f.txt"}), numbered_lines({15}));
}

// A named pipe where a tracked file was: every operation answers at once with a clear
// refusal, instead of blocking on opening it, and leaves it in place.
TEST_F(ShownChangeOpsTest, ANamedPipeInPlaceOfAFileIsRefusedByEveryOperation)
{
    write("f.txt", numbered_lines());
    write("g.txt", "g\n");
    commit_all("base");
    fs::remove(repo() / "f.txt");
    testing::FifoInPlaceOfFile fifo(repo() / "f.txt");
    std::string const status = run_git({"status", "--porcelain"});

    struct Case {
        char const* name;
        std::function<Result<void>()> run;
    };
    Case const cases[] = {
        {"stage file", [&] { return stage_file(path(), "f.txt"); }},
        {"stage hunk", [&] { return stage_hunk(path(), "f.txt", ShownHunk{}, HunkTarget::Stage); }},
        {"discard file", [&] { return discard_file(path(), "f.txt"); }},
        {"discard hunk", [&] { return discard_hunk(path(), "f.txt", ShownHunk{}); }},
        {"stage lines", [&] { return stage_lines(path(), "f.txt", lines("-1")); }},
        {"discard lines", [&] { return discard_lines(path(), "f.txt", lines("-1")); }},
        {"stage all", [&] { return stage_all(path()); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(WorkTreeFileError::NotAFile)) << result.error().chain();
        EXPECT_NE(result.error().chain().find("f.txt is a named pipe"), std::string::npos)
            << result.error().chain();
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(repo() / "f.txt")));
        EXPECT_EQ(run_git({"status", "--porcelain"}), status);
    }
}

} // namespace
} // namespace git_client
