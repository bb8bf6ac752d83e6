#include "git/line_ops.h"

#include "diff/file_diff.h"
#include "tests/git/repository_test.h"

#include <filesystem>
#include <functional>
#include <git2/errors.h>
#include <set>
#include <sys/stat.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::numbered_lines;
using testing::read_file;
using testing::run_command;
using testing::write_file;

std::vector<SelectedLine> lines(std::string_view text)
{
    auto parsed = parse_line_selection(text);
    EXPECT_FALSE(parsed.is_error()) << parsed.error().chain();
    return parsed.is_ok() ? parsed.release_value() : std::vector<SelectedLine>{};
}

// How a patch made by `git diff` relates to the lines an operation is given: the same way
// round, or reversed ("git diff -R"), where a removed line of the patch is an added line of
// the operation's diff and the other way round.
enum class PatchSide : uint8_t {
    Same = 0,
    Reversed = 1,
};

// A changed line of a patch, named as the operation names it.
SelectedLine operation_line(DiffLine const& line, PatchSide side)
{
    bool removed = line.kind == DiffLineKind::Removed;
    if (side == PatchSide::Reversed)
        removed = !removed;
    // A reversed patch's old numbers are the operation's new numbers and the other way round.
    uint32_t number = line.kind == DiffLineKind::Removed ? *line.old_line : *line.new_line;
    return {removed ? LineSide::Removed : LineSide::Added, number};
}

bool is_change(DiffLine const& line)
{
    return line.kind == DiffLineKind::Removed || line.kind == DiffLineKind::Added;
}

// The changed lines of a patch, named as the operation names them.
std::vector<SelectedLine> changed_lines(std::string const& patch, PatchSide side)
{
    std::vector<SelectedLine> out;
    for (DiffLine const& line : parse_file_diff("f", "text", patch).lines) {
        if (is_change(line))
            out.push_back(operation_line(line, side));
    }
    return out;
}

// The changes whose bits are set in `mask`.
std::set<SelectedLine> subset(std::vector<SelectedLine> const& changes, unsigned mask)
{
    std::set<SelectedLine> chosen;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (mask & (1u << i))
            chosen.insert(changes[i]);
    }
    return chosen;
}

// The patch a user would hand-edit in "git add -p" to take only `selected`: an unselected
// removed line becomes context, an unselected added line is deleted, and the hunk headers
// are recounted.
std::string hand_edited_patch(std::string const& patch, PatchSide side,
                              std::set<SelectedLine> const& selected)
{
    FileDiff diff = parse_file_diff("f", "text", patch);
    std::string out;
    for (DiffLine const& line : diff.lines) {
        if (line.kind == DiffLineKind::FileHeader)
            out += line.text + "\n";
    }
    long shift = 0;
    for (DiffHunk const& hunk : diff.hunks) {
        std::string body;
        uint32_t old_count = 0;
        uint32_t new_count = 0;
        for (size_t i = hunk.first_line + 1; i < hunk.end_line; ++i) {
            DiffLine const& line = diff.lines[i];
            bool removed = line.kind == DiffLineKind::Removed;
            bool added = line.kind == DiffLineKind::Added;
            bool chosen = is_change(line) && selected.contains(operation_line(line, side));
            if (removed && chosen) {
                body += "-" + line.text + "\n";
                ++old_count;
            } else if (added && chosen) {
                body += "+" + line.text + "\n";
                ++new_count;
            } else if (!added) {
                body += " " + line.text + "\n";
                ++old_count;
                ++new_count;
            }
        }
        out += "@@ -" + std::to_string(hunk.old_start) + "," + std::to_string(old_count) + " +" +
               std::to_string(hunk.old_start + shift) + "," + std::to_string(new_count) + " @@\n";
        out += body;
        shift += long(new_count) - long(old_count);
    }
    return out;
}

class LineOpsTest : public testing::RepositoryTest {
  protected:
    std::string staged(std::string const& file) { return run_git({"show", ":" + file}); }
    std::string index_entry(std::string const& file)
    {
        return run_git({"ls-files", "-s", "--", file});
    }

    void git_apply(std::vector<std::string> args, std::string const& patch)
    {
        args.insert(args.begin(), {"git", "apply"});
        args.push_back("-");
        auto result = run_command(args, repo(), {}, patch);
        ASSERT_EQ(result.status, 0) << result.err << "\n" << patch;
    }
};

// Two hunks of four changes each, mixing additions and removals: a block of two removed
// lines replaced by two added ones, and removals and additions apart.
struct Shape {
    char const* name;
    char const* old_text;
    char const* new_text;
};
Shape const mixed_hunks[] = {
    {"block", "a\nb\nc\nd\ne\nf\n", "a\nb\nC\nD\ne\nf\n"},
    {"interleaved", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n3\n3a\n4\n5b\n6\n7\n8\n"},
};

TEST_F(LineOpsTest, StagingEverySubsetOfAMixedHunkGivesTheIndexGitApplyGives)
{
    for (Shape const& shape : mixed_hunks) {
        write("f.txt", shape.old_text);
        commit_all(shape.name);
        write("f.txt", shape.new_text);
        std::string const patch = run_git({"diff", "f.txt"});
        auto const changes = changed_lines(patch, PatchSide::Same);
        ASSERT_EQ(changes.size(), 4u);

        for (unsigned mask = 0; mask < 16; ++mask) {
            std::set<SelectedLine> const chosen = subset(changes, mask);
            std::vector<SelectedLine> selection(chosen.begin(), chosen.end());
            SCOPED_TRACE(std::string(shape.name) + " " + format_line_selection(selection));

            run_git({"reset", "-q"});
            if (chosen.empty()) {
                auto result = stage_lines(path(), "f.txt", selection);
                ASSERT_TRUE(result.is_error());
                EXPECT_TRUE(result.error().has_own(LineOpsError::NothingSelected));
                continue;
            }
            git_apply({"--cached"}, hand_edited_patch(patch, PatchSide::Same, chosen));
            std::string const expected = index_entry("f.txt");
            run_git({"reset", "-q"});

            auto result = stage_lines(path(), "f.txt", selection);
            ASSERT_OK(result);
            EXPECT_EQ(index_entry("f.txt"), expected);
            EXPECT_EQ(read("f.txt"), shape.new_text);
        }
    }
}

TEST_F(LineOpsTest, UnstagingAndDiscardingEverySubsetMatchGitApplyOfTheReversedEdit)
{
    for (Shape const& shape : mixed_hunks) {
        write("f.txt", shape.old_text);
        commit_all(shape.name);
        write("f.txt", shape.new_text);
        run_git({"add", "f.txt"});
        std::string const staged_patch = run_git({"diff", "--cached", "-R", "f.txt"});
        auto const changes = changed_lines(staged_patch, PatchSide::Reversed);
        ASSERT_EQ(changes.size(), 4u);

        for (unsigned mask = 1; mask < 16; ++mask) {
            std::set<SelectedLine> const chosen = subset(changes, mask);
            std::vector<SelectedLine> selection(chosen.begin(), chosen.end());
            SCOPED_TRACE(std::string(shape.name) + " " + format_line_selection(selection));

            // Unstaging: the staged diff, reversed and edited, applied to the index.
            run_git({"add", "f.txt"});
            git_apply({"--cached"}, hand_edited_patch(staged_patch, PatchSide::Reversed, chosen));
            std::string const expected_index = index_entry("f.txt");
            run_git({"add", "f.txt"});
            ASSERT_OK(unstage_lines(path(), "f.txt", selection));
            EXPECT_EQ(index_entry("f.txt"), expected_index);
            EXPECT_EQ(read("f.txt"), shape.new_text);

            // Discarding: the same selection in the unstaged diff, reverted in the working tree.
            run_git({"reset", "-q"});
            std::string const unstaged_patch = run_git({"diff", "-R", "f.txt"});
            git_apply({}, hand_edited_patch(unstaged_patch, PatchSide::Reversed, chosen));
            std::string const expected_file = read("f.txt");
            write("f.txt", shape.new_text);
            std::string const index_before = index_entry("f.txt");
            ASSERT_OK(discard_lines(path(), "f.txt", selection));
            EXPECT_EQ(read("f.txt"), expected_file);
            EXPECT_EQ(index_entry("f.txt"), index_before);
            write("f.txt", shape.new_text);
        }
    }
}

TEST_F(LineOpsTest, ASelectionMayCoverSeveralHunks)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({0, 29}));
    std::string const patch = run_git({"diff", "f.txt"});
    ASSERT_EQ(parse_file_diff("f", "text", patch).hunks.size(), 2u);

    // The first hunk's addition and the second hunk's removal.
    std::set<SelectedLine> const chosen{{LineSide::Added, 1}, {LineSide::Removed, 30}};
    git_apply({"--cached"}, hand_edited_patch(patch, PatchSide::Same, chosen));
    std::string const expected = index_entry("f.txt");
    run_git({"reset", "-q"});

    ASSERT_OK(stage_lines(path(), "f.txt", lines("+1,-30")));
    EXPECT_EQ(index_entry("f.txt"), expected);
    // The unselected removal of "line 0" stays before the added line; "line 29" is gone.
    std::string expected_text = numbered_lines();
    expected_text.insert(std::string("line 0\n").size(), "changed 0\n");
    expected_text.erase(expected_text.size() - std::string("line 29\n").size());
    EXPECT_EQ(staged("f.txt"), expected_text);
}

TEST_F(LineOpsTest, LineEndsAndAMissingFinalNewlineAreKeptByteForByte)
{
    struct Case {
        char const* name;
        char const* old_text;
        char const* new_text;
        char const* selection;
        char const* staged;    // index after stage_lines
        char const* discarded; // working tree after discard_lines
    };
    Case const cases[] = {
        // The diff is -2 +2 +3: "y" gains a newline and "z" is added without one. Reverting
        // goes by the reversed diff, as "git checkout -p" does: there a run's additions (here
        // the old lines) come after its removals, so a restored line follows the lines kept.
        {"newline added, both changes", "x\ny", "x\ny\nz", "-2,+2-3", "x\ny\nz", "x\ny"},
        {"newline added, only the newline", "x\ny", "x\ny\nz", "-2,+2", "x\ny\n", "x\nz\ny"},
        // The kept "y" had no newline; the added line after it needs one.
        {"newline added, only the new line", "x\ny", "x\ny\nz", "+3", "x\ny\nz", "x\ny\n"},
        {"newline removed", "x\ny\n", "x\ny", "-2,+2", "x\ny", "x\ny\n"},
        {"newline removed, only the removal", "x\ny\n", "x\ny", "-2", "x\n", "x\ny\ny\n"},
        {"crlf", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", "+4", "a\r\nb\r\nc\r\nd\r\n",
         "a\r\nB\r\nc\r\n"},
        {"crlf replaced line", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", "-2,+2",
         "a\r\nB\r\nc\r\n", "a\r\nb\r\nc\r\nd\r\n"},
        {"crlf without final newline", "a\r\nb", "a\r\nb\r\nc", "+3", "a\r\nb\r\nc", "a\r\nb\r\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        write("f.txt", c.old_text);
        commit_all(c.name);
        write("f.txt", c.new_text);

        ASSERT_OK(stage_lines(path(), "f.txt", lines(c.selection)));
        EXPECT_EQ(staged("f.txt"), c.staged);
        run_git({"reset", "-q"});

        ASSERT_OK(discard_lines(path(), "f.txt", lines(c.selection)));
        EXPECT_EQ(read("f.txt"), c.discarded);
        EXPECT_EQ(staged("f.txt"), c.old_text);
    }
}

TEST_F(LineOpsTest, LinesGoThroughTheFilesLineEndConversion)
{
    // The index holds LF and the working tree CRLF: staged lines are stored as Git stores
    // them, and a discarded line is written back the way checkout writes the file.
    run_git({"config", "core.autocrlf", "true"});
    write("f.txt", "a\r\nb\r\nc\r\n");
    commit_all("base");
    ASSERT_EQ(staged("f.txt"), "a\nb\nc\n");
    write("f.txt", "a\r\nB\r\nc\r\nd\r\n");

    ASSERT_OK(stage_lines(path(), "f.txt", lines("+4")));
    EXPECT_EQ(staged("f.txt"), "a\nb\nc\nd\n");
    ASSERT_OK(discard_lines(path(), "f.txt", lines("-2,+2")));
    EXPECT_EQ(read("f.txt"), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(run_git({"status", "--porcelain"}), "M  f.txt\n");
}

TEST_F(LineOpsTest, AStaleSelectionIsRefusedAndNothingIsWritten)
{
    write("f.txt", numbered_lines());
    write("same.txt", "same\n");
    commit_all("base");
    write("f.txt", numbered_lines({5}));
    run_git({"add", "f.txt"});
    write("f.txt", numbered_lines({5, 20}));
    std::string const index_before = read_file(repo() / ".git" / "index");

    struct Case {
        char const* name;
        std::function<Result<void>(std::vector<SelectedLine> const&)> run;
        char const* file;
        char const* selection;
    };
    auto stage = [&](auto const& file) {
        return [this, file](auto const& l) { return stage_lines(path(), file, l); };
    };
    auto unstage = [&](auto const& file) {
        return [this, file](auto const& l) { return unstage_lines(path(), file, l); };
    };
    auto discard = [&](auto const& file) {
        return [this, file](auto const& l) { return discard_lines(path(), file, l); };
    };
    Case const cases[] = {
        // Line 21 is the unstaged change; 6 was a change but is staged now, so it is context.
        {"stage a context line", stage("f.txt"), "f.txt", "+21,-6"},
        {"stage beyond the file", stage("f.txt"), "f.txt", "+21,+400"},
        {"unstage the unstaged line", unstage("f.txt"), "f.txt", "+6,+21"},
        {"discard a staged line", discard("f.txt"), "f.txt", "-21,+21,-6"},
        {"stage an unchanged file", stage("same.txt"), "same.txt", "+1"},
        {"unstage an unchanged file", unstage("same.txt"), "same.txt", "-1"},
        {"discard a missing file", discard("nothing.txt"), "nothing.txt", "-1"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run(lines(c.selection));
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(LineOpsError::StaleSelection)) << result.error().chain();
        EXPECT_EQ(result.error().message().rfind(
                      std::string(c.file) + " changed since it was shown; nothing was ", 0),
                  0u)
            << result.error().message();
        EXPECT_EQ(read_file(repo() / ".git" / "index"), index_before);
        EXPECT_EQ(read("f.txt"), numbered_lines({5, 20}));
        EXPECT_EQ(read("same.txt"), "same\n");
    }
    auto result = stage_lines(path(), "f.txt", lines("+21,+400"));
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().chain(), "f.txt changed since it was shown; nothing was staged: "
                                      "line +400 is not a changed line of f.txt");
}

TEST_F(LineOpsTest, ALockedIndexRefusesEveryOperationBeforeWriting)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({3}));
    run_git({"add", "f.txt"});
    write("f.txt", numbered_lines({3, 20}));
    std::string const index_before = read_file(repo() / ".git" / "index");
    write_file(repo() / ".git" / "index.lock", "");

    Result<void> const results[] = {
        stage_lines(path(), "f.txt", lines("-21,+21")),
        unstage_lines(path(), "f.txt", lines("-4,+4")),
        discard_lines(path(), "f.txt", lines("-21,+21")),
    };
    // The text names the lock file in full and how to clear it.
    std::string const left = fs::canonical(repo() / ".git").string() +
                             "/index.lock was left by a program that stopped; remove it if no "
                             "other Git program is running";
    for (auto const& result : results) {
        ASSERT_TRUE(result.is_error());
        auto code = result.error().find_code(ErrorDomain::Git);
        ASSERT_TRUE(code.has_value()) << result.error().chain();
        EXPECT_EQ(code->value, GIT_ELOCKED);
        EXPECT_NE(result.error().chain().find(left), std::string::npos) << result.error().chain();
    }
    EXPECT_EQ(run_git({"for-each-ref", "refs/git-client"}), "");
    EXPECT_EQ(read_file(repo() / ".git" / "index"), index_before);
    EXPECT_EQ(read("f.txt"), numbered_lines({3, 20}));
    EXPECT_TRUE(fs::exists(repo() / ".git" / "index.lock"));
}

TEST_F(LineOpsTest, FilesWithoutTextLinesAreRefused)
{
    write("bin.dat", std::string("a\0b\nc\n", 6));
    write("f.txt", "text\n");
    commit_all("base");
    write("bin.dat", std::string("a\0b\nd\n", 6));
    fs::remove(repo() / "f.txt");
    fs::create_symlink("elsewhere", repo() / "f.txt");
    std::string const index_before = read_file(repo() / ".git" / "index");

    for (char const* file : {"bin.dat", "f.txt"}) {
        SCOPED_TRACE(file);
        auto result = stage_lines(path(), file, lines("-2,+2"));
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(LineOpsError::NotText)) << result.error().chain();
        result = discard_lines(path(), file, lines("-2,+2"));
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(LineOpsError::NotText)) << result.error().chain();
    }
    EXPECT_EQ(read_file(repo() / ".git" / "index"), index_before);
    EXPECT_EQ(read("bin.dat"), std::string("a\0b\nd\n", 6));
}

TEST_F(LineOpsTest, WholeFileChangesKeepTheirModeAndKind)
{
    write("run.sh", "echo a\necho b\n");
    write("gone.txt", "one\ntwo\n");
    commit_all("base");
    ::chmod((repo() / "run.sh").c_str(), 0755);
    run_git({"add", "run.sh"});
    write("run.sh", "echo a\necho B\necho c\n");
    fs::remove(repo() / "gone.txt");
    write("new.txt", "first\nsecond\n");

    // A staged mode change stays; the lines go in under it.
    ASSERT_OK(stage_lines(path(), "run.sh", lines("+3")));
    EXPECT_EQ(index_entry("run.sh").substr(0, 6), "100755");
    EXPECT_EQ(staged("run.sh"), "echo a\necho b\necho c\n");
    ASSERT_OK(discard_lines(path(), "run.sh", lines("-2,+2")));
    EXPECT_EQ(read("run.sh"), "echo a\necho b\necho c\n");
    struct stat st;
    ASSERT_EQ(::stat((repo() / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Part of an untracked file enters the index; all of a deletion stages the deletion.
    ASSERT_OK(stage_lines(path(), "new.txt", lines("+2")));
    EXPECT_EQ(staged("new.txt"), "second\n");
    ASSERT_OK(stage_lines(path(), "gone.txt", lines("-1")));
    EXPECT_EQ(staged("gone.txt"), "two\n");
    ASSERT_OK(stage_lines(path(), "gone.txt", lines("-1")));
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status", "--", "gone.txt"}), "D\tgone.txt\n");

    // Unstaging all of an added file takes it out of the index; part of it leaves the rest.
    run_git({"add", "new.txt"});
    ASSERT_OK(unstage_lines(path(), "new.txt", lines("+1")));
    EXPECT_EQ(staged("new.txt"), "second\n");
    ASSERT_OK(unstage_lines(path(), "new.txt", lines("+1")));
    EXPECT_EQ(run_git({"ls-files", "new.txt"}), "");
    EXPECT_EQ(read("new.txt"), "first\nsecond\n");
}

} // namespace
} // namespace git_client
