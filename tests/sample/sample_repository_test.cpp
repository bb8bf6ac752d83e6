/*
 * Pins down the fixed contents that build_sample_repository produces: header fields, the three
 * changed-file lists, the parsed hand-written patches, the commit history with authors, bodies,
 * labels and graph lanes, and the branches, tags, stashes and remotes. Each test gets a fresh
 * LoadedSnapshot whose snapshot holds the repository state and whose diffs map a path and side to
 * a parsed FileDiff. Patches are also checked as raw text from sample_patches and through
 * sample_file_diff, which must match parse_file_diff run with the language chosen for the path.
 */
#include "sample/sample_repository.h"

#include "diff/highlight.h"
#include "git/graph.h"
#include "sample/sample_patches.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace git_client {
namespace {

class SampleRepositoryTest : public ::testing::Test {
  protected:
    // Built once per test; snapshot() only hands out a const reference into it, so no test here
    // alters the sample.
    LoadedSnapshot const m_loaded = build_sample_repository();
    RepositorySnapshot const& snapshot() const { return m_loaded.snapshot; }
};

TEST_F(SampleRepositoryTest, Header)
{
    EXPECT_EQ(snapshot().name, "renderer");
    EXPECT_EQ(snapshot().head, "main");
    EXPECT_EQ(snapshot().workdir, "/var/workspace/renderer");
    EXPECT_FALSE(snapshot().user_name.empty());
    EXPECT_NE(snapshot().user_email.find('@'), std::string::npos);
}

TEST_F(SampleRepositoryTest, BuildingIsPure)
{
    // Two separate builds must compare equal in both snapshot and diffs, so the sample depends on
    // no state that changes between calls.
    EXPECT_EQ(build_sample_repository().snapshot, snapshot());
    EXPECT_EQ(build_sample_repository().diffs, m_loaded.diffs);
}

TEST_F(SampleRepositoryTest, ChangedFiles)
{
    using enum ChangeArea;
    using ChangeKind::Added, ChangeKind::Modified, ChangeKind::Deleted, ChangeKind::Renamed;
    struct Row {
        ChangeArea list;
        char const* path;
        ChangeKind kind;
        uint32_t additions;
        uint32_t deletions;
        std::optional<std::string> old_path;
    };
    // These are the counts the file lists show; the parsed patches below count fewer lines, for
    // example 8 and 2 for scene.rs against 24 and 6 here.
    Row const rows[] = {
        {Staged, "src/render/scene.rs", Modified, 24, 6, std::nullopt},
        {Staged, "src/render/pipeline.rs", Added, 58, 0, std::nullopt},
        {Staged, "src/gpu/device.rs", Renamed, 3, 3, "src/gpu/adapter.rs"},
        {Unstaged, "src/app.rs", Modified, 11, 4, std::nullopt},
        {Unstaged, "Cargo.toml", Modified, 2, 1, std::nullopt},
        {Unstaged, "src/legacy/blit.rs", Deleted, 0, 41, std::nullopt},
        {Untracked, "docs/rendering.md", ChangeKind::Untracked, 92, 0, std::nullopt},
        {Untracked, "src/render/shaders/blur.wgsl", ChangeKind::Untracked, 37, 0, std::nullopt},
    };
    // One expected list per area, indexed by the area's enum value; the comparisons below need
    // Staged, Unstaged and Untracked to be 0, 1 and 2.
    std::vector<FileEntry> expected[3];
    for (auto const& row : rows)
        expected[static_cast<size_t>(row.list)].push_back(FileEntry{
            row.path, row.old_path, row.additions, row.deletions, row.list, row.kind, row.path});
    EXPECT_EQ(snapshot().staged, expected[0]);
    EXPECT_EQ(snapshot().unstaged, expected[1]);
    EXPECT_EQ(snapshot().untracked, expected[2]);
}

// The shape of each hand-written patch once parsed: which side it is stored on, its hunk
// headers as written, its counted lines and its file flags.
TEST_F(SampleRepositoryTest, FileDiffs)
{
    struct Row {
        char const* path;
        bool staged;
        std::vector<std::string> hunk_headers;
        uint32_t added;
        uint32_t removed;
        std::vector<std::string> header_lines;
        bool is_new;
        bool is_deleted;
    };
    // Staged files' patches are stored on the staged side and the others on the unstaged side; new
    // files' hunks start at -0,0 and the deleted file's ends at +0,0.
    Row const rows[] = {
        {"src/render/scene.rs",
         true,
         {"@@ -12,9 +12,11 @@ impl Scene {", "@@ -48,7 +50,11 @@ impl Scene {"},
         8,
         2,
         {"diff --git a/src/render/scene.rs b/src/render/scene.rs", "index ",
          "--- a/src/render/scene.rs", "+++ b/src/render/scene.rs"},
         false,
         false},
        {"src/render/pipeline.rs",
         true,
         {"@@ -0,0 +1,20 @@"},
         20,
         0,
         {"diff --git a/src/render/pipeline.rs b/src/render/pipeline.rs", "new file mode 100644",
          "index ", "--- /dev/null", "+++ b/src/render/pipeline.rs"},
         true,
         false},
        {"src/gpu/device.rs",
         true,
         {"@@ -1,6 +1,6 @@"},
         2,
         2,
         {"diff --git a/src/gpu/adapter.rs b/src/gpu/device.rs", "similarity index 92%",
          "rename from src/gpu/adapter.rs", "rename to src/gpu/device.rs", "index ",
          "--- a/src/gpu/adapter.rs", "+++ b/src/gpu/device.rs"},
         false,
         false},
        {"src/app.rs",
         false,
         {"@@ -30,10 +30,11 @@ impl App {"},
         5,
         3,
         {"diff --git a/src/app.rs b/src/app.rs", "index ", "--- a/src/app.rs", "+++ b/src/app.rs"},
         false,
         false},
        {"Cargo.toml",
         false,
         {"@@ -8,6 +8,7 @@ edition = \"2021\""},
         2,
         1,
         {"diff --git a/Cargo.toml b/Cargo.toml", "index ", "--- a/Cargo.toml", "+++ b/Cargo.toml"},
         false,
         false},
        {"src/legacy/blit.rs",
         false,
         {"@@ -1,8 +0,0 @@"},
         0,
         6,
         {"diff --git a/src/legacy/blit.rs b/src/legacy/blit.rs", "deleted file mode 100644",
          "index ", "--- a/src/legacy/blit.rs", "+++ /dev/null"},
         false,
         true},
        {"docs/rendering.md",
         false,
         {"@@ -0,0 +1,12 @@"},
         11,
         0,
         {"diff --git a/docs/rendering.md b/docs/rendering.md", "new file mode 100644", "index ",
          "--- /dev/null", "+++ b/docs/rendering.md"},
         true,
         false},
        {"src/render/shaders/blur.wgsl",
         false,
         {"@@ -0,0 +1,10 @@"},
         9,
         0,
         {"diff --git a/src/render/shaders/blur.wgsl b/src/render/shaders/blur.wgsl",
          "new file mode 100644", "index ", "--- /dev/null", "+++ b/src/render/shaders/blur.wgsl"},
         true,
         false},
    };
    EXPECT_EQ(m_loaded.diffs.size(), std::size(rows));
    for (auto const& row : rows) {
        SCOPED_TRACE(row.path);
        DiffSide const side = row.staged ? DiffSide::Staged : DiffSide::Unstaged;
        DiffSide const other = row.staged ? DiffSide::Unstaged : DiffSide::Staged;
        // Each patch lives on exactly one side: looking it up on the other side gives a null
        // pointer.
        ASSERT_EQ(m_loaded.diffs.find(row.path, other), nullptr);
        FileDiff const* diff = m_loaded.diffs.find(row.path, side);
        ASSERT_NE(diff, nullptr);
        EXPECT_EQ(diff->path, row.path);
        EXPECT_EQ(diff->language, language_for_path(row.path));
        EXPECT_EQ(diff->additions(), row.added);
        EXPECT_EQ(diff->deletions(), row.removed);
        EXPECT_EQ(diff->is_new, row.is_new);
        EXPECT_EQ(diff->is_deleted, row.is_deleted);
        EXPECT_FALSE(diff->is_binary);

        std::vector<std::string> headers;
        for (auto const& hunk : diff->hunks)
            headers.push_back(diff->lines[hunk.first_line].text);
        EXPECT_EQ(headers, row.hunk_headers);

        // File-header lines come first, in git's order; the index line's ids are free.
        ASSERT_GE(diff->lines.size(), row.header_lines.size());
        for (size_t i = 0; i < row.header_lines.size(); ++i) {
            EXPECT_EQ(diff->lines[i].kind, DiffLineKind::FileHeader) << i;
            // An "index " entry is matched as a prefix only: rfind from position 0 returns 0
            // exactly when the text starts with it.
            if (row.header_lines[i] == "index ") {
                EXPECT_EQ(diff->lines[i].text.rfind("index ", 0), 0u) << diff->lines[i].text;
            } else {
                EXPECT_EQ(diff->lines[i].text, row.header_lines[i]);
            }
        }
        // The line right after the file headers must open the first hunk.
        EXPECT_EQ(diff->lines[row.header_lines.size()].kind, DiffLineKind::HunkHeader);
    }
}

TEST_F(SampleRepositoryTest, RenameDiffCarriesItsOldPath)
{
    FileDiff const* renamed = m_loaded.diffs.find("src/gpu/device.rs", DiffSide::Staged);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->old_path, "src/gpu/adapter.rs");
    // The map is keyed by path and side, so key.first is the path; only the rename carries an old
    // path.
    for (auto const& [key, diff] : m_loaded.diffs)
        if (key.first != "src/gpu/device.rs") {
            EXPECT_EQ(diff.old_path, std::nullopt) << key.first;
        }
}

TEST_F(SampleRepositoryTest, PatchTextsAreWholeGitPatchesWithoutTrailingBreak)
{
    // One patch per changed file: three staged, three unstaged and two untracked.
    ASSERT_EQ(sample_patches().size(), 8u);
    for (auto const& patch : sample_patches()) {
        SCOPED_TRACE(patch.path);
        EXPECT_EQ(patch.text.rfind("diff --git ", 0), 0u);
        // Checked before back(), which needs at least one character.
        ASSERT_FALSE(patch.text.empty());
        EXPECT_NE(patch.text.back(), '\n');
        EXPECT_EQ(patch.text.find('\r'), std::string_view::npos);
        // Every line is kept by the parser: nothing in the text is silently dropped.
        FileDiff const diff = sample_file_diff(patch.path, patch.text);
        // Without a trailing break the last line has no newline, so the text has one more line
        // than it has breaks, and the parser must yield exactly that many.
        size_t const line_count =
            static_cast<size_t>(std::count(patch.text.begin(), patch.text.end(), '\n')) + 1;
        EXPECT_EQ(diff.lines.size(), line_count);
    }
}

TEST(SampleFileDiffTest, ParsesWithTheLanguageOfThePath)
{
    // One short patch reused for several paths, so only the chosen language can differ between the
    // two results.
    std::string_view const text = "diff --git a/x b/x\n@@ -1 +1 @@\n-a\n+b";
    for (char const* path : {"src/main.rs", "Cargo.toml", "README.md", "shader.wgsl"})
        EXPECT_EQ(sample_file_diff(path, text),
                  parse_file_diff(path, language_for_path(path), text))
            << path;
    EXPECT_EQ(sample_file_diff("Cargo.toml", text).language, "toml");
}

// Name and email with defaulted equality, so two commit authors compare in one check.
struct Author {
    std::string name;
    std::string email;
    bool operator==(Author const&) const = default;
};

TEST_F(SampleRepositoryTest, History)
{
    using enum RefKind;
    struct Row {
        char const* id;
        char const* summary;
        char const* relative_time;
        int64_t time;
        std::vector<std::string> parents;
        std::vector<RefLabel> refs;
        int author; // 0: the snapshot's own identity; 1 and 2: two other people
        size_t body_lines;
    };
    // Newest first by time; a null summary leaves that commit's summary unchecked here, and its
    // content is checked by substring at the end.
    Row const rows[] = {
        {"a1b2c3d",
         "Merge branch 'feature/gfx-pipeline'",
         "2 hours ago",
         1719750000,
         {"b2c3d4e", "9f8e7d6"},
         {{"HEAD", Head}, {"main", Branch}},
         0,
         4},
        {"9f8e7d6",
         "Add compute blur pass",
         "5 hours ago",
         1719739000,
         {"3a2b1c0"},
         {{"feature/gfx-pipeline", Branch}},
         1,
         2},
        {"b2c3d4e",
         "Cache bind groups per material",
         "yesterday",
         1719660000,
         {"7d6e5f4"},
         {},
         0,
         0},
        {"3a2b1c0",
         "Sketch the pipeline builder",
         "yesterday",
         1719655000,
         {"7d6e5f4"},
         {{"origin/feature/gfx-pipeline", RemoteBranch}},
         1,
         0},
        {"7d6e5f4",
         nullptr,
         "2 days ago",
         1719570000,
         {"5c4b3a2"},
         {{"origin/main", RemoteBranch}, {"v0.4.0", Tag}},
         0,
         1},
        {"5c4b3a2",
         "Fix scene memory leak on resize",
         "3 days ago",
         1719480000,
         {"2c3d4e5"},
         {{"fix/scene-leak", Branch}},
         2,
         2},
        {"2c3d4e5",
         "Hotfix: text shaping advance",
         "4 days ago",
         1719400000,
         {"8a9b0c1"},
         {{"v0.3.2", Tag}},
         2,
         0},
        {"8a9b0c1",
         "Initial renderer skeleton",
         "1 week ago",
         1719000000,
         {},
         {{"v0.3.0", Tag}},
         0,
         1},
    };
    ASSERT_EQ(snapshot().commits.size(), std::size(rows));

    // Slot 0 is fixed to the snapshot's own identity; slots 1 and 2 are filled by the first commit
    // naming them, and every later commit with the same index must match.
    std::vector<Author> authors(3);
    authors[0] = {snapshot().user_name, snapshot().user_email};
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto const& row = rows[i];
        auto const& commit = snapshot().commits[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(commit.id, row.id);
        if (row.summary) {
            EXPECT_EQ(commit.summary, row.summary);
        }
        EXPECT_EQ(commit.relative_time, row.relative_time);
        EXPECT_EQ(commit.time, row.time);
        EXPECT_EQ(commit.parents, row.parents);
        EXPECT_EQ(commit.refs, row.refs);

        Author const author{commit.author_name, commit.author_email};
        EXPECT_FALSE(author.name.empty());
        EXPECT_NE(author.email.find('@'), std::string::npos);
        if (authors[row.author].name.empty())
            authors[row.author] = author;
        EXPECT_EQ(author, authors[row.author]);

        // Bodies: no surrounding white space, and the number of lines the history shows.
        size_t lines = commit.body.empty() ? 0 : 1;
        for (char c : commit.body)
            lines += c == '\n';
        EXPECT_EQ(lines, row.body_lines) << commit.body;
        if (!commit.body.empty()) {
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(commit.body.front())));
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(commit.body.back())));
        }
    }
    // The three slots must hold three different people, compared pairwise.
    EXPECT_NE(authors[0], authors[1]);
    EXPECT_NE(authors[1], authors[2]);
    EXPECT_NE(authors[0], authors[2]);

    auto const& commits = snapshot().commits;
    // The two characters from the merge body's first line break must both be breaks, so its second
    // line is empty.
    EXPECT_EQ(commits[0].body.substr(commits[0].body.find('\n'), 2), "\n\n")
        << "the merge's first sentence is followed by an empty line";
    EXPECT_EQ(commits[7].body, "First commit. Window, surface, clear color.");
    // The tagged commit's summary is only required to name the tag's version.
    EXPECT_NE(commits[4].summary.find("0.4.0"), std::string::npos) << commits[4].summary;
}

TEST_F(SampleRepositoryTest, OnlyTheMergeListsItsFiles)
{
    auto const& commits = snapshot().commits;
    // The merge lists one file, the added pipeline, with the same counts the staged list shows;
    // every older commit has an empty file list.
    EXPECT_EQ(commits[0].files,
              std::vector<FileEntry>(
                  {FileEntry{"src/render/pipeline.rs", std::nullopt, 58, 0, ChangeArea::Staged,
                             ChangeKind::Added, "src/render/pipeline.rs"}}));
    for (size_t i = 1; i < commits.size(); ++i)
        EXPECT_TRUE(commits[i].files.empty()) << commits[i].id;
}

TEST_F(SampleRepositoryTest, GraphLanes)
{
    std::vector<size_t> lanes;
    for (auto const& commit : snapshot().commits)
        lanes.push_back(commit.lane);
    // Lane 1 holds 9f8e7d6 and 3a2b1c0, the two feature branch commits; all others sit on lane 0.
    EXPECT_EQ(lanes, (std::vector<size_t>{0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(snapshot().graph_width, 2u);

    // compute_graph takes a mutable list, so it runs on a copy; the width it computes must equal
    // the stored graph width.
    auto commits = snapshot().commits;
    EXPECT_EQ(compute_graph(commits).width, snapshot().graph_width);
}

TEST_F(SampleRepositoryTest, Branches)
{
    // Fields in order: name, tip commit, upstream, ahead, behind and two flags; the first flag is
    // set only for main, the second only for the two origin/ entries, and each tip is the commit
    // carrying that label in the history.
    std::vector<BranchEntry> const expected = {
        {"main", "a1b2c3d", "origin/main", 2, 0, true, false},
        {"feature/gfx-pipeline", "9f8e7d6", "origin/feature/gfx-pipeline", 4, 1, false, false},
        {"fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false},
        {"origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true},
        {"origin/feature/gfx-pipeline", "3a2b1c0", std::nullopt, 0, 0, false, true},
    };
    EXPECT_EQ(snapshot().branches, expected);
}

TEST_F(SampleRepositoryTest, TagsStashesAndRemotes)
{
    // v0.4.0's message equals the summary of the commit it tags, v0.3.2's message is shorter than
    // its commit's summary, and v0.3.0 has none.
    std::vector<TagEntry> const tags = {
        {"v0.4.0", "7d6e5f4", snapshot().commits[4].summary},
        {"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
        {"v0.3.0", "8a9b0c1", std::nullopt},
    };
    EXPECT_EQ(snapshot().tags, tags);

    // The last field counts up from 0 in list order.
    std::vector<StashEntry> const stashes = {
        {"WIP on main: experiment with msaa", "main", 0},
        {"WIP on feature/gfx-pipeline: bind group cache", "feature/gfx-pipeline", 1},
    };
    EXPECT_EQ(snapshot().stashes, stashes);

    ASSERT_EQ(snapshot().remotes.size(), 2u);
    auto const& origin = snapshot().remotes[0];
    auto const& upstream = snapshot().remotes[1];
    EXPECT_EQ(origin.name, "origin");
    EXPECT_EQ(upstream.name, "upstream");
    // origin is reached over SSH (scp-like form), upstream over HTTPS.
    EXPECT_EQ(origin.url.rfind("git@", 0), 0u) << origin.url;
    EXPECT_NE(origin.url.find(':'), std::string::npos) << origin.url;
    EXPECT_EQ(upstream.url.rfind("https://", 0), 0u) << upstream.url;
}

} // namespace
} // namespace git_client
