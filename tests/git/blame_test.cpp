// labels: git
#include "git/blame.h"

#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/case_name.h"
#include "tests/support/repository_fixtures.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// One run of lines as `git blame --porcelain` groups them.
struct Group {
    // 1-based line in the blamed file where the run starts. count is the run's length, and
    // original_line is where the run began in the commit's version of path.
    size_t first_line = 0;
    size_t count = 0;
    std::string commit;
    size_t original_line = 0;
    std::string path;

    // Defaulted, so a difference in any field, path included, fails the comparison.
    bool operator==(Group const&) const = default;
};

// Printed by gtest when groups differ; the commit id is cut to its first 8 characters.
std::ostream& operator<<(std::ostream& out, Group const& group)
{
    return out << "lines " << group.first_line << "+" << group.count << " from "
               << group.commit.substr(0, 8) << " " << group.path << ":" << group.original_line;
}

// What --porcelain says of a commit the first time it names it.
struct CommitFacts {
    std::string author;
    std::string email;
    // Seconds from author-time. offset is the author-tz zone turned into signed minutes.
    int64_t time = 0;
    int32_t offset = 0;
    std::string summary;
    // The text after "previous": the parent commit id, a space and the path there.
    std::string previous;

    bool operator==(CommitFacts const&) const = default;
};

std::ostream& operator<<(std::ostream& out, CommitFacts const& facts)
{
    return out << facts.author << " <" << facts.email << "> " << facts.time << " " << facts.offset
               << " '" << facts.summary << "' previous " << facts.previous;
}

// The common shape both sides are reduced to, so git's porcelain output and a Blame compare field
// by field.
struct Attribution {
    std::vector<Group> groups;
    std::map<std::string, CommitFacts> commits;
    // Line contents without the leading tab and without any trailing carriage return.
    std::vector<std::string> lines;
};

// Turns a zone such as "+0130" into minutes. The digits read as 130, and the hundreds are hours,
// so 1*60+30 gives 90. "-0530" gives -330.
int32_t minutes_of_zone(std::string const& zone)
{
    int const value = std::stoi(zone.substr(1));
    int const minutes = value / 100 * 60 + value % 100;
    return zone[0] == '-' ? -minutes : minutes;
}

// Reads three kinds of porcelain line. A header starts with a 40-character lowercase hex id and
// selects the current commit. A tab-prefixed line is content. Key-value lines describe the current
// commit.
Attribution parse_porcelain(std::string const& text)
{
    Attribution out;
    std::istringstream in(text);
    std::string line;
    std::string current;
    // git names the file only the first time it names a commit, unless the commit's lines
    // come from more than one path.
    std::map<std::string, std::string> paths;
    while (std::getline(in, line)) {
        if (line.starts_with("\t")) {
            std::string content = line.substr(1);
            // git prints CRLF lines with their carriage return; stripping it lets content compare
            // without the line end.
            if (content.ends_with('\r'))
                content.pop_back();
            out.lines.push_back(content);
            continue;
        }
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.size() == 40 &&
            first.find_first_not_of("0123456789abcdef") == std::string::npos) {
            current = first;
            size_t original = 0;
            size_t final_line = 0;
            size_t count = 0;
            fields >> original >> final_line;
            // Only the first header of a group carries a third number, the count, so later headers
            // of the same group add nothing. The path is the one remembered for this commit, and
            // it is empty until a filename line sets it.
            if (fields >> count)
                out.groups.push_back(Group{final_line, count, current, original, paths[current]});
            continue;
        }
        // Everything after the key and one space; empty for a line that is only a key.
        std::string const rest = line.size() > first.size() ? line.substr(first.size() + 1) : "";
        // Indexing creates the entry, so keys not handled below, such as the committer's, are read
        // and dropped.
        CommitFacts& facts = out.commits[current];
        if (first == "author")
            facts.author = rest;
        else if (first == "author-mail")
            facts.email = rest.substr(1, rest.size() - 2);
        else if (first == "author-time")
            facts.time = std::stoll(rest);
        else if (first == "author-tz")
            facts.offset = minutes_of_zone(rest);
        else if (first == "summary")
            facts.summary = rest;
        else if (first == "previous")
            facts.previous = rest;
        else if (first == "filename")
            out.groups.back().path = paths[current] = rest;
    }
    return out;
}

// Converts a Blame into the same shape. Each block names its commit by key into blame.commits, and
// previous is written the way porcelain writes it, id then path.
Attribution attribution_of(Blame const& blame)
{
    Attribution out;
    out.lines = blame.lines;
    for (BlameBlock const& block : blame.blocks) {
        BlameCommit const& commit = blame.commits.at(block.commit);
        out.groups.push_back(Group{block.first_line, block.count, commit.id, block.original_line,
                                   block.original_path});
        CommitFacts facts{commit.author_name,   commit.author_email, commit.author_time,
                          commit.author_offset, commit.summary,      ""};
        if (commit.previous_commit)
            facts.previous = *commit.previous_commit + " " + commit.previous_path.value_or("");
        // Every block of a commit writes the same facts again, so the last write equals the first.
        out.commits[commit.id] = facts;
    }
    return out;
}

// git's all-zero id, under which porcelain lists lines not yet committed.
std::string const zero_id(40, '0');

// Compares one blame with git's, the working copy's own commit without its time.
void expect_same_as_git(fs::path const& repo, std::string const& path,
                        std::optional<std::string> const& commit, bool ignore_whitespace)
{
    SCOPED_TRACE(path + " at " + commit.value_or("the working copy") +
                 (ignore_whitespace ? " with -w" : ""));
    std::vector<std::string> args = {"blame", "--porcelain"};
    if (ignore_whitespace)
        args.push_back("-w");
    if (commit)
        args.push_back(*commit);
    args.insert(args.end(), {"--", path});
    // What git itself says, run with the same commit and the same -w choice.
    Attribution expected = parse_porcelain(git(repo, args));

    auto repository = open_repository(repo.string());
    ASSERT_TRUE(repository.is_ok());
    BlameOptions options;
    options.commit = commit;
    options.ignore_whitespace = ignore_whitespace;
    // Counts the lines handed to the callback; returning true asks blame_file to go on.
    size_t streamed = 0;
    auto blame = blame_file(repository.value().get(), path, options,
                            [&](std::span<BlameCommit const>, std::span<BlameBlock const> blocks) {
                                for (BlameBlock const& block : blocks)
                                    streamed += block.count;
                                return true;
                            });
    ASSERT_TRUE(blame.is_ok()) << blame.error().message();
    Attribution actual = attribution_of(blame.value());
    EXPECT_FALSE(blame.value().binary);
    EXPECT_EQ(actual.groups, expected.groups);
    EXPECT_EQ(actual.lines, expected.lines);
    EXPECT_EQ(streamed, expected.lines.size()) << "every line is handed over once";
    for (auto& [id, facts] : expected.commits) {
        // The working copy's pseudo-commit gets its time and zone when blame runs. Both are copied
        // from our result, so only the other facts are compared.
        if (id == zero_id) {
            facts.time = actual.commits[id].time;
            facts.offset = actual.commits[id].offset;
        }
        // operator[] inserts an empty entry, so a commit that git names but the Blame lacks shows
        // up as a mismatch against blank facts.
        EXPECT_EQ(actual.commits[id], facts) << id;
    }
}

struct BlameCase {
    std::string name;
    // Builds the history; returns the path to blame.
    std::function<std::string(fs::path const& repo)> build;
};

std::ostream& operator<<(std::ostream& out, BlameCase const& blame_case)
{
    return out << blame_case.name;
}

// Stages additions and deletions alike and allows a commit with no change. Both dates are pinned
// so that author-time and author-tz are the same on every run.
void commit(fs::path const& repo, std::string const& message, std::string const& date)
{
    git(repo, {"add", "-A"});
    run_command({"git", "commit", "-q", "--allow-empty", "-m", message}, repo,
                {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
}

// Joins lines with newlines. Without final_newline the last line stays open: {"a","b"} gives
// "a\nb".
std::string lines_of(std::vector<std::string> const& lines, bool final_newline = true)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || final_newline)
            out += "\n";
    }
    return out;
}

std::vector<std::string> numbered(std::string const& prefix, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + " " + std::to_string(i));
    return out;
}

std::vector<BlameCase> const blame_cases = {
    {"moves inside the file",
     [](fs::path const& repo) {
         auto lines = numbered("line", 40);
         write_file(repo / "a.txt", lines_of(lines));
         commit(repo, "first", "2020-01-01T10:00:00+0100");
         // A block moves up, a line in it changes, lines are added around it.
         std::vector<std::string> moved(lines.begin() + 30, lines.begin() + 36);
         lines.erase(lines.begin() + 30, lines.begin() + 36);
         moved[2] = "changed in the move";
         lines.insert(lines.begin() + 5, moved.begin(), moved.end());
         lines.insert(lines.begin() + 20, "new line");
         write_file(repo / "a.txt", lines_of(lines));
         // A negative zone with minutes, which parses to -330.
         commit(repo, "move a block\n\nwith a body", "2020-01-02T10:00:00-0530");
         lines[0] = "first line changed";
         lines.push_back("last");
         write_file(repo / "a.txt", lines_of(lines));
         // A message that starts with blank lines checks which line becomes the summary.
         commit(repo, "\n  \nedit the ends", "2020-01-03T10:00:00+0000");
         return std::string("a.txt");
     }},
    {"a rename in its history",
     [](fs::path const& repo) {
         fs::create_directories(repo / "src");
         auto lines = numbered("code", 30);
         write_file(repo / "old.c", lines_of(lines));
         write_file(repo / "other.c", lines_of(numbered("other", 20)));
         commit(repo, "add old.c", "2020-02-01T10:00:00+0000");
         lines[3] = "changed before the rename";
         write_file(repo / "old.c", lines_of(lines));
         commit(repo, "edit old.c", "2020-02-02T10:00:00+0000");
         // The rename and an edit land in one commit, so the lines must still be followed back to
         // old.c.
         git(repo, {"mv", "old.c", "src/new.c"});
         lines[10] = "changed in the rename";
         write_file(repo / "src/new.c", lines_of(lines));
         commit(repo, "rename", "2020-02-03T10:00:00+0000");
         lines[20] = "changed after the rename";
         write_file(repo / "src/new.c", lines_of(lines));
         commit(repo, "edit new.c", "2020-02-04T10:00:00+0000");
         return std::string("src/new.c");
     }},
    {"a merge that brought lines in",
     [](fs::path const& repo) {
         auto lines = numbered("base", 30);
         write_file(repo / "m.txt", lines_of(lines));
         commit(repo, "base", "2020-03-01T10:00:00+0000");
         git(repo, {"checkout", "-q", "-b", "side"});
         auto side = lines;
         side.insert(side.begin() + 25, {"from side 1", "from side 2"});
         write_file(repo / "m.txt", lines_of(side));
         commit(repo, "side adds", "2020-03-02T10:00:00+0000");
         git(repo, {"checkout", "-q", "main"});
         auto main_lines = lines;
         main_lines[2] = "main changes";
         write_file(repo / "m.txt", lines_of(main_lines));
         commit(repo, "main edits", "2020-03-03T10:00:00+0000");
         // First merge: side's two lines reach main through a merge commit.
         run_command({"git", "merge", "-q", "--no-ff", "-m", "merge side", "side"}, repo,
                     {"GIT_AUTHOR_DATE=2020-03-04T10:00:00+0000",
                      "GIT_COMMITTER_DATE=2020-03-04T10:00:00+0000"});
         // A merge whose result differs from both parents.
         git(repo, {"checkout", "-q", "-b", "side2", "HEAD~1"});
         // The checkout above starts side2 from HEAD~1, the merge's first parent, which is the
         // "main edits" commit. So side2 lacks side's lines and its only change is at index 10.
         auto side2 = main_lines;
         side2[10] = "side2 edit";
         write_file(repo / "m.txt", lines_of(side2));
         commit(repo, "side2 edits", "2020-03-05T10:00:00+0000");
         git(repo, {"checkout", "-q", "main"});
         // --no-commit leaves the merge staged. The appended line makes the result match neither
         // parent before commit() records it.
         run_command({"git", "merge", "-q", "--no-ff", "--no-commit", "side2"}, repo);
         auto merged = lines_of(side);
         std::string text = read_file(repo / "m.txt");
         text += "added by the merge\n";
         write_file(repo / "m.txt", text);
         commit(repo, "merge side2 with a line of its own", "2020-03-06T10:00:00+0000");
         return std::string("m.txt");
     }},
    {"CRLF lines",
     [](fs::path const& repo) {
         write_file(repo / "w.txt", "one\r\ntwo\r\nthree\r\nfour\r\n");
         commit(repo, "crlf", "2020-04-01T10:00:00+0000");
         // Line two changes and line three loses its carriage return while the others keep theirs,
         // mixing line endings in one file.
         write_file(repo / "w.txt", "one\r\ntwo changed\r\nthree\nfour\r\nfive\r\n");
         commit(repo, "mixed", "2020-04-02T10:00:00+0000");
         return std::string("w.txt");
     }},
    {"no final newline",
     [](fs::path const& repo) {
         write_file(repo / "n.txt", "a\nb\nc");
         commit(repo, "no newline", "2020-05-01T10:00:00+0000");
         // Adding d gives c a newline, which changes the formerly unterminated line itself.
         write_file(repo / "n.txt", "a\nb\nc\nd");
         commit(repo, "line added after the unterminated one", "2020-05-02T10:00:00+0000");
         return std::string("n.txt");
     }},
    {"the working copy with uncommitted lines",
     [](fs::path const& repo) {
         auto lines = numbered("kept", 20);
         write_file(repo / "u.txt", lines_of(lines));
         commit(repo, "committed", "2020-06-01T10:00:00+0000");
         // Left uncommitted, so these lines belong to the all-zero commit.
         lines[4] = "uncommitted";
         lines.push_back("appended");
         write_file(repo / "u.txt", lines_of(lines));
         return std::string("u.txt");
     }},
    {"a block the indent heuristic places",
     [](fs::path const& repo) {
         write_file(repo / "t.txt", "1\n2\na\n\nb\n3\n4\n");
         commit(repo, "first", "2020-08-01T10:00:00+0000");
         // Without the heuristic the added block would take the old "b" and leave the new one.
         write_file(repo / "t.txt", "1\n2\na\n\nb\na\n\nb\n3\n4\n");
         commit(repo, "repeat a block", "2020-08-02T10:00:00+0000");
         return std::string("t.txt");
     }},
    {"white space changes and an inserted function",
     [](fs::path const& repo) {
         std::string const first = "int f()\n{\n    return 1;\n}\n\nint h()\n{\n    return 3;\n}\n";
         write_file(repo / "c.c", first);
         commit(repo, "functions", "2020-07-01T10:00:00+0000");
         std::string const second = "int f()\n{\n    return 1;\n}\n\nint g()\n{\n    return "
                                    "2;\n}\n\nint h()\n{\n    return 3;\n}\n";
         write_file(repo / "c.c", second);
         commit(repo, "insert g", "2020-07-02T10:00:00+0000");
         // Only white space changes here: a tab for spaces, a doubled space and a trailing space.
         // This exercises the -w runs.
         std::string const third = "int f()\n{\n\treturn 1;\n}\n\nint g()\n{\n    return  "
                                   "2;\n}\n\nint h()\n{\n    return 3; \n}\n";
         write_file(repo / "c.c", third);
         commit(repo, "reindent", "2020-07-03T10:00:00+0000");
         return std::string("c.c");
     }},
};

class BlameCaseTest : public RepositoryTest, public ::testing::WithParamInterface<BlameCase> {};

TEST_P(BlameCaseTest, AttributionsAreGits)
{
    // Each history is blamed four ways: the working copy and HEAD, each with and without -w.
    std::string const path = GetParam().build(repo());
    for (bool ignore_whitespace : {false, true}) {
        expect_same_as_git(repo(), path, std::nullopt, ignore_whitespace);
        expect_same_as_git(repo(), path, rev_parse(repo(), "HEAD"), ignore_whitespace);
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, BlameCaseTest, ::testing::ValuesIn(blame_cases), CaseName{});

class BlameTest : public RepositoryTest {
  protected:
    // Blames without a callback, opening the repository anew on every call.
    Result<Blame> blame(std::string const& path, std::optional<std::string> const& commit = {})
    {
        auto repository = open_repository(this->path());
        EXPECT_TRUE(repository.is_ok());
        BlameOptions options;
        options.commit = commit;
        return blame_file(repository.value().get(), path, options);
    }
};

// What git refuses to blame, we refuse with a clear text; a binary file is flagged instead.
TEST_F(BlameTest, PathsWithoutLinesFailOrAreFlagged)
{
    write("kept.txt", "kept\n");
    write("gone.txt", "soon deleted\n");
    // Contains a NUL byte, so the file is binary.
    write("image.bin", std::string("PNG\0\1\2\nrest\n", 13));
    commit_all("files");
    std::string const first = rev_parse(repo(), "HEAD");
    fs::path const library = m_dir.path() / "library";
    // Added below as the submodule at path sub.
    make_submodule_library(library);
    submodule_add(repo(), library, "sub");
    run_git({"rm", "-q", "gone.txt"});
    commit_all("submodule, gone.txt deleted");
    std::string const head = rev_parse(repo(), "HEAD");

    struct Refused {
        std::string path;
        std::optional<std::string> commit;
        std::string message;
    };
    // The messages say HEAD for the working copy and give the full id for a commit. A submodule
    // and an id that matches no commit are refused as well.
    std::vector<Refused> const refused = {
        {"gone.txt", std::nullopt, "no such path 'gone.txt' in HEAD"},
        {"gone.txt", head, "no such path 'gone.txt' in commit " + head},
        {"never.txt", std::nullopt, "no such path 'never.txt' in HEAD"},
        {"never.txt", first, "no such path 'never.txt' in commit " + first},
        {"sub", std::nullopt, "sub is a submodule, which has no lines to blame"},
        {"sub", head, "sub is a submodule in commit " + head + ", which has no lines to blame"},
        {"kept.txt", std::string("fedcba9876"), "no commit has the id 'fedcba9876'"},
    };
    for (Refused const& item : refused) {
        SCOPED_TRACE(item.path + " at " + item.commit.value_or("the working copy"));
        auto const result = blame(item.path, item.commit);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), item.message);
        std::vector<std::string> args = {"blame", "--porcelain"};
        if (item.commit)
            args.push_back(*item.commit);
        args.insert(args.end(), {"--", item.path});
        // run_command takes the whole command line, so "git" has to go first.
        args.insert(args.begin(), "git");
        EXPECT_NE(run_command(args, repo()).status, 0) << "git refuses it too";
    }

    // The binary file is blamed at the working copy and at head; each time it comes back flagged,
    // with no lines or blocks.
    for (std::optional<std::string> const& commit : {std::optional<std::string>(), {head}}) {
        auto const binary = blame("image.bin", commit);
        ASSERT_TRUE(binary.is_ok()) << binary.error().message();
        EXPECT_TRUE(binary.value().binary);
        EXPECT_TRUE(binary.value().lines.empty());
        EXPECT_TRUE(binary.value().blocks.empty());
    }
}

// The newest changes arrive first, each line once, and the blame stops when asked.
TEST_F(BlameTest, BlocksStreamNewestFirstAndStopWhenAsked)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "line " + std::to_string(i) + "\n";
    write("s.txt", text);
    commit_all("first");
    for (int round = 0; round < 3; ++round) {
        text.replace(text.find("line " + std::to_string(round * 3)), 4, "edit");
        write("s.txt", text);
        commit_all("edit " + std::to_string(round));
    }
    auto repository = open_repository(path());
    ASSERT_TRUE(repository.is_ok());
    std::vector<std::string> order;
    std::vector<int> seen(10, 0);
    auto const result =
        blame_file(repository.value().get(), "s.txt", BlameOptions{rev_parse(repo(), "HEAD")},
                   [&](std::span<BlameCommit const> commits, std::span<BlameBlock const> blocks) {
                       for (BlameBlock const& block : blocks) {
                           // block.commit indexes the commits span handed in together with the
                           // blocks.
                           order.push_back(commits[block.commit].summary);
                           // first_line is 1-based, hence the -1 when indexing seen.
                           for (size_t i = 0; i < block.count; ++i)
                               ++seen[block.first_line - 1 + i];
                       }
                       return true;
                   });
    ASSERT_TRUE(result.is_ok()) << result.error().message();
    // Across all calls, each of the ten lines is seen exactly once.
    EXPECT_EQ(seen, std::vector<int>(10, 1));
    ASSERT_FALSE(order.empty());
    // "edit 2" is the newest commit and "first" the oldest.
    EXPECT_EQ(order.front(), "edit 2");
    EXPECT_EQ(order.back(), "first");

    size_t calls = 0;
    // Returning false from the first call stops the blame with a "cancelled" error after exactly
    // one call.
    auto const stopped = blame_file(repository.value().get(), "s.txt", BlameOptions{},
                                    [&](std::span<BlameCommit const>, std::span<BlameBlock const>) {
                                        ++calls;
                                        return false;
                                    });
    ASSERT_TRUE(stopped.is_error());
    EXPECT_EQ(stopped.error().message(), "cancelled");
    EXPECT_EQ(calls, 1u);
    // A cancel flag that is already set stops the blame even when no callback is given.
    std::atomic<bool> cancel{true};
    auto const cancelled =
        blame_file(repository.value().get(), "s.txt", BlameOptions{}, {}, &cancel);
    ASSERT_TRUE(cancelled.is_error());
    EXPECT_EQ(cancelled.error().message(), "cancelled");
}

} // namespace
} // namespace git_client
