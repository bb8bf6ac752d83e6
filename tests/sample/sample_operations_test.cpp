/*
 * Exercises the in-memory edits a sample repository snapshot supports: moving one file or every
 * file between the staged, unstaged and untracked lists, picking the first selectable change,
 * deriving commit ids, committing with message splitting, ref moves and graph recomputation, and
 * clearing ahead or behind counts on pull and push. The fixture builds the sample once per test,
 * keeps that build const as the reference and gives each test a mutable copy of its snapshot.
 * Expected entries are rebuilt from the original ones with only area and kind changed, so every
 * move is also checked to keep path, old path and line counts.
 */
#include "sample/sample_operations.h"

#include "sample/sample_repository.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace git_client {
namespace {

using enum ChangeArea;

// Reduces a file list to its paths in order, so order and membership can be compared without
// writing out whole entries.
std::vector<std::string> paths(std::vector<FileEntry> const& list)
{
    std::vector<std::string> result;
    for (auto const& entry : list)
        result.push_back(entry.path);
    return result;
}

class SampleOperationsTest : public ::testing::Test {
  protected:
    // Declared before m_snapshot on purpose: members initialise in declaration order, and
    // m_snapshot copies this one's snapshot.
    LoadedSnapshot const m_original = build_sample_repository();
    RepositorySnapshot m_snapshot = m_original.snapshot;

    // Searches the unmodified sample's staged, unstaged and untracked lists in that order. A
    // missing path records a non-fatal failure and still returns a reference (the first staged
    // entry), so the caller's comparison runs and fails on its own.
    FileEntry const& original(std::string_view path) const
    {
        for (auto const* list : {&m_original.snapshot.staged, &m_original.snapshot.unstaged,
                                 &m_original.snapshot.untracked})
            for (auto const& entry : *list)
                if (entry.path == path)
                    return entry;
        ADD_FAILURE() << "no entry " << path;
        return m_original.snapshot.staged.front();
    }

    // The original entry with the area and kind it should have after a move.
    FileEntry moved(std::string_view path, ChangeArea area, ChangeKind kind) const
    {
        // The copy keeps the original's path, old path and line counts; only the two fields set
        // below differ.
        FileEntry entry = original(path);
        entry.area = area;
        entry.kind = kind;
        return entry;
    }
};

TEST_F(SampleOperationsTest, StagingOneFileMovesItToTheEndOfTheOtherList)
{
    // A position in one list, the path found there, the three path lists expected afterwards, and
    // the area and kind the moved entry must carry.
    struct Case {
        ChangeSelection file;
        char const* path;
        std::vector<std::string> staged;
        std::vector<std::string> unstaged;
        std::vector<std::string> untracked;
        ChangeArea area;
        ChangeKind kind;
    };
    // Staged entries go to the end of the unstaged list keeping their kind (Modified, Renamed); an
    // unstaged one goes to the end of the staged list keeping Deleted; an untracked one goes to
    // the staged list and becomes Added.
    Case const cases[] = {
        {{Staged, 0},
         "src/render/scene.rs",
         {"src/render/pipeline.rs", "src/gpu/device.rs"},
         {"src/app.rs", "Cargo.toml", "src/legacy/blit.rs", "src/render/scene.rs"},
         {"docs/rendering.md", "src/render/shaders/blur.wgsl"},
         Unstaged,
         ChangeKind::Modified},
        {{Staged, 2},
         "src/gpu/device.rs",
         {"src/render/scene.rs", "src/render/pipeline.rs"},
         {"src/app.rs", "Cargo.toml", "src/legacy/blit.rs", "src/gpu/device.rs"},
         {"docs/rendering.md", "src/render/shaders/blur.wgsl"},
         Unstaged,
         ChangeKind::Renamed},
        {{Unstaged, 2},
         "src/legacy/blit.rs",
         {"src/render/scene.rs", "src/render/pipeline.rs", "src/gpu/device.rs",
          "src/legacy/blit.rs"},
         {"src/app.rs", "Cargo.toml"},
         {"docs/rendering.md", "src/render/shaders/blur.wgsl"},
         Staged,
         ChangeKind::Deleted},
        {{Untracked, 1},
         "src/render/shaders/blur.wgsl",
         {"src/render/scene.rs", "src/render/pipeline.rs", "src/gpu/device.rs",
          "src/render/shaders/blur.wgsl"},
         {"src/app.rs", "Cargo.toml", "src/legacy/blit.rs"},
         {"docs/rendering.md"},
         Staged,
         ChangeKind::Added},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts from its own copy of the original, so no case depends on another.
        RepositorySnapshot snapshot = m_original.snapshot;
        ASSERT_TRUE(sample_stage_file(snapshot, c.file));
        EXPECT_EQ(paths(snapshot.staged), c.staged);
        EXPECT_EQ(paths(snapshot.unstaged), c.unstaged);
        EXPECT_EQ(paths(snapshot.untracked), c.untracked);
        // Every case here moves into Staged or Unstaged, so the moved entry is the last of one of
        // those two lists.
        auto const& list = c.area == Staged ? snapshot.staged : snapshot.unstaged;
        EXPECT_EQ(list.back(), moved(c.path, c.area, c.kind));
        // Each case leaves at least two staged entries, so the first selection stays at staged
        // position 0.
        EXPECT_EQ(first_change_selection(snapshot), (ChangeSelection{Staged, 0}));
    }
}

TEST_F(SampleOperationsTest, AnUnstagedNewFileStaysOutOfTheUntrackedList)
{
    // Staging untracked position 0 turns docs/rendering.md from kind Untracked into Added at the
    // end of the staged list.
    ASSERT_TRUE(sample_stage_file(m_snapshot, {Untracked, 0}));
    EXPECT_EQ(m_snapshot.staged.back(), moved("docs/rendering.md", Staged, ChangeKind::Added));
    // Unstaging it again puts it at the end of the unstaged list, still Added, instead of back
    // among the untracked files, which keep only the shader.
    ASSERT_TRUE(sample_stage_file(m_snapshot, {Staged, m_snapshot.staged.size() - 1}));
    EXPECT_EQ(m_snapshot.unstaged.back(), moved("docs/rendering.md", Unstaged, ChangeKind::Added));
    EXPECT_EQ(paths(m_snapshot.untracked),
              std::vector<std::string>{"src/render/shaders/blur.wgsl"});
}

TEST_F(SampleOperationsTest, StagingAPositionPastTheListChangesNothing)
{
    // The sample has three staged, three unstaged and two untracked files, so positions 3, 3 and 2
    // are each one past the end; the largest size_t value is refused as well.
    for (ChangeSelection file :
         {ChangeSelection{Staged, 3}, ChangeSelection{Unstaged, 3}, ChangeSelection{Untracked, 2},
          ChangeSelection{Untracked, static_cast<size_t>(-1)}}) {
        EXPECT_FALSE(sample_stage_file(m_snapshot, file));
        // All four calls share m_snapshot, so each refused call must leave it equal to the
        // original for the next call to start from the same state.
        EXPECT_EQ(m_snapshot, m_original.snapshot);
    }
}

TEST_F(SampleOperationsTest, StageAllAndUnstageAll)
{
    sample_stage_all(m_snapshot);
    // Stage-all appends in list order: the original staged entries, then the unstaged ones with
    // their kinds, then the untracked ones turned into Added.
    std::vector<FileEntry> expected = m_original.snapshot.staged;
    for (auto const& entry : m_original.snapshot.unstaged)
        expected.push_back(moved(entry.path, Staged, entry.kind));
    for (auto const& entry : m_original.snapshot.untracked)
        expected.push_back(moved(entry.path, Staged, ChangeKind::Added));
    EXPECT_EQ(m_snapshot.staged, expected);
    EXPECT_TRUE(m_snapshot.unstaged.empty());
    EXPECT_TRUE(m_snapshot.untracked.empty());

    sample_unstage_all(m_snapshot);
    // Unstage-all keeps that order and every kind, Added included, and changes only the area;
    // nothing returns to the untracked list.
    for (auto& entry : expected)
        entry.area = Unstaged;
    EXPECT_TRUE(m_snapshot.staged.empty());
    EXPECT_EQ(m_snapshot.unstaged, expected);
    EXPECT_EQ(first_change_selection(m_snapshot), (ChangeSelection{Unstaged, 0}));
}

TEST_F(SampleOperationsTest, UnstageAllAppendsAfterTheUnstagedEntries)
{
    // From the original, the three staged entries are appended after the three unstaged ones, so
    // position 5 is the renamed device.rs, which keeps its old path.
    sample_unstage_all(m_snapshot);
    EXPECT_EQ(paths(m_snapshot.unstaged),
              (std::vector<std::string>{"src/app.rs", "Cargo.toml", "src/legacy/blit.rs",
                                        "src/render/scene.rs", "src/render/pipeline.rs",
                                        "src/gpu/device.rs"}));
    EXPECT_EQ(m_snapshot.unstaged[5].old_path, "src/gpu/adapter.rs");
    EXPECT_EQ(m_snapshot.untracked, m_original.snapshot.untracked);
}

TEST(SampleSelectionTest, FirstNonEmptyList)
{
    // Empty lists give nothing to select. Lists rank staged, then unstaged, then untracked: each
    // push below fills a higher-ranked list and moves the selection to its position 0.
    RepositorySnapshot snapshot;
    EXPECT_EQ(first_change_selection(snapshot), std::nullopt);
    snapshot.untracked.push_back(FileEntry{"a", {}, 0, 0, Untracked, ChangeKind::Untracked});
    EXPECT_EQ(first_change_selection(snapshot), (ChangeSelection{Untracked, 0}));
    snapshot.unstaged.push_back(FileEntry{"b", {}, 0, 0, Unstaged, ChangeKind::Modified});
    EXPECT_EQ(first_change_selection(snapshot), (ChangeSelection{Unstaged, 0}));
    // A conflicted file sits in the staged list with area Unstaged: the list decides.
    snapshot.staged.push_back(FileEntry{"c", {}, 0, 0, Unstaged, ChangeKind::Conflicted});
    EXPECT_EQ(first_change_selection(snapshot), (ChangeSelection{Staged, 0}));
}

TEST(SampleCommitIdTest, Ids)
{
    struct Case {
        size_t commits;
        char const* id;
    };
    // Past seven digits the id grows rather than wrapping round.
    Case const cases[] = {
        {0, "0000a10"}, {1, "0000c07"},      {8, "00019c8"},
        {9, "0001bbf"}, {533663, "ffffe79"}, {533664, "10000070"},
    };
    // The id depends only on the commit count passed in; the commit tests below rely on this
    // table, since a history of eight commits gets the id for 8 and an empty one the id for 0.
    for (auto const& c : cases)
        EXPECT_EQ(sample_commit_id(c.commits), c.id) << c.commits;
}

TEST_F(SampleOperationsTest, TwoCommitsInARow)
{
    int64_t const now = 1719760000;
    // Copied first because the commit moves the staged entries into the new commit's file list and
    // empties the staged list.
    auto const staged_before = m_snapshot.staged;

    auto graph = sample_commit(m_snapshot, "Build the scene with the new pipeline", now);
    ASSERT_TRUE(graph.has_value());
    // The new commit is inserted at position 0, in front of the eight sample commits.
    ASSERT_EQ(m_snapshot.commits.size(), 9u);
    CommitEntry const& first = m_snapshot.commits[0];
    EXPECT_EQ(first.id, "00019c8");
    EXPECT_EQ(first.summary, "Build the scene with the new pipeline");
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(first.author_name, m_snapshot.user_name);
    EXPECT_EQ(first.author_email, m_snapshot.user_email);
    EXPECT_EQ(first.time, now);
    EXPECT_EQ(first.relative_time, "just now");
    // Its only parent is the previous first commit; HEAD and the current branch main move from
    // that commit onto the new one.
    EXPECT_EQ(first.parents, std::vector<std::string>{"a1b2c3d"});
    EXPECT_EQ(first.refs,
              (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}));
    EXPECT_EQ(first.files, staged_before);
    EXPECT_TRUE(m_snapshot.staged.empty());
    EXPECT_TRUE(m_snapshot.commits[1].refs.empty());
    // The rest of the history is untouched apart from its lanes.
    for (size_t i = 1; i < m_snapshot.commits.size(); ++i) {
        // Commit i now holds what sat at i - 1; the old head commit loses its labels, and the lane
        // is taken from the result because the graph was recomputed.
        CommitEntry expected = m_original.snapshot.commits[i - 1];
        if (i == 1)
            expected.refs.clear();
        expected.lane = m_snapshot.commits[i].lane;
        EXPECT_EQ(m_snapshot.commits[i], expected) << i;
    }
    // The three unstaged files were not committed, so the selection moves to them.
    EXPECT_EQ(first_change_selection(m_snapshot), (ChangeSelection{Unstaged, 0}));

    sample_stage_all(m_snapshot);
    // Everything is staged first because a commit with nothing staged is refused; this commit is
    // the tenth, so it gets the id for count 9 and the first new commit as parent.
    ASSERT_TRUE(sample_commit(m_snapshot, "Second\nwith a body", now + 60).has_value());
    ASSERT_EQ(m_snapshot.commits.size(), 10u);
    EXPECT_EQ(m_snapshot.commits[0].id, "0001bbf");
    EXPECT_EQ(m_snapshot.commits[0].parents, std::vector<std::string>{"00019c8"});
    EXPECT_EQ(m_snapshot.commits[0].refs, first.refs);
    EXPECT_TRUE(m_snapshot.commits[1].refs.empty());
    // Stage-all also took the untracked files, so after this commit every list is empty.
    EXPECT_EQ(first_change_selection(m_snapshot), std::nullopt);
}

TEST_F(SampleOperationsTest, CommitRecomputesTheGraph)
{
    auto graph = sample_commit(m_snapshot, "Linear on top", 0);
    ASSERT_TRUE(graph.has_value());
    std::vector<size_t> lanes;
    for (auto const& commit : m_snapshot.commits)
        lanes.push_back(commit.lane);
    // The sample's lanes 0, 1, 0, 1, 0, 0, 0, 0 with a lane 0 row added on top for the linear
    // commit; the width stays 2.
    EXPECT_EQ(lanes, (std::vector<size_t>{0, 0, 1, 0, 1, 0, 0, 0, 0}));
    // The returned graph holds one lane per commit row, and the snapshot's graph width is updated
    // to the same value.
    EXPECT_EQ(graph->rows, lanes);
    EXPECT_EQ(graph->width, 2u);
    EXPECT_EQ(m_snapshot.graph_width, 2u);
    ASSERT_FALSE(graph->edges.empty());
    EXPECT_EQ(graph->edges.front(), (GraphEdge{0, 0, 1, 0}));
}

TEST_F(SampleOperationsTest, CommitMessageSplitsIntoSummaryAndTrimmedBody)
{
    struct Case {
        char const* message;
        char const* summary;
        char const* body;
    };
    // The summary is the first line exactly as written, leading spaces kept; the body is the rest
    // with surrounding white space and blank lines trimmed, so a title with only a trailing
    // newline has an empty body.
    Case const cases[] = {
        {"One line", "One line", ""},
        {"Title\n\nBody text\nsecond line\n", "Title", "Body text\nsecond line"},
        {"Title\n  \n\t indented body  \n\n", "Title", "indented body"},
        {"Title\n", "Title", ""},
        {"  Padded title", "  Padded title", ""},
    };
    for (auto const& c : cases) {
        // A fresh copy per case, since each successful commit empties the staged list.
        RepositorySnapshot snapshot = m_original.snapshot;
        ASSERT_TRUE(sample_commit(snapshot, c.message, 0).has_value()) << c.message;
        EXPECT_EQ(snapshot.commits[0].summary, c.summary) << c.message;
        EXPECT_EQ(snapshot.commits[0].body, c.body) << c.message;
    }
}

TEST_F(SampleOperationsTest, CommitIsRefusedWithoutStagedFilesOrMessage)
{
    // Empty or white-space-only messages are refused and the shared snapshot stays equal to the
    // original across all three calls.
    for (char const* message : {"", "   ", "\n\t\n"}) {
        EXPECT_FALSE(sample_commit(m_snapshot, message, 0).has_value()) << '"' << message << '"';
        EXPECT_EQ(m_snapshot, m_original.snapshot);
    }
    // With every staged file moved to unstaged, even a non-empty message is refused and nothing
    // changes.
    sample_unstage_all(m_snapshot);
    RepositorySnapshot const unstaged = m_snapshot;
    EXPECT_FALSE(sample_commit(m_snapshot, "Nothing staged", 0).has_value());
    EXPECT_EQ(m_snapshot, unstaged);
}

// HEAD and every label named like the current branch move; other labels stay behind.
TEST(SampleCommitTest, MovesOnlyHeadAndTheCurrentBranch)
{
    RepositorySnapshot snapshot;
    snapshot.head = "topic";
    snapshot.user_name = "Someone";
    snapshot.user_email = "someone@example.com";
    snapshot.staged.push_back(FileEntry{"a.txt", {}, 1, 0, Staged, ChangeKind::Added});
    CommitEntry previous;
    previous.id = "1234567";
    // The labels are out of order and mixed: origin/topic shares the branch's name but is a remote
    // branch, and main is a branch other than the head.
    previous.refs = {{"v1.0", RefKind::Tag},
                     {"HEAD", RefKind::Head},
                     {"origin/topic", RefKind::RemoteBranch},
                     {"topic", RefKind::Branch},
                     {"main", RefKind::Branch}};
    snapshot.commits.push_back(previous);

    ASSERT_TRUE(sample_commit(snapshot, "Next", 5).has_value());
    // One commit in the history gives the id for count 1 from the table above.
    EXPECT_EQ(snapshot.commits[0].id, "0000c07");
    // Moved labels keep their relative order, HEAD before topic, and the three that stay keep
    // theirs on the old commit.
    EXPECT_EQ(snapshot.commits[0].refs,
              (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {"topic", RefKind::Branch}}));
    EXPECT_EQ(snapshot.commits[1].refs,
              (std::vector<RefLabel>{{"v1.0", RefKind::Tag},
                                     {"origin/topic", RefKind::RemoteBranch},
                                     {"main", RefKind::Branch}}));
}

TEST(SampleCommitTest, FirstCommitOfAnEmptyHistoryHasNoParent)
{
    RepositorySnapshot snapshot;
    snapshot.head = "main";
    snapshot.staged.push_back(FileEntry{"a.txt", {}, 1, 0, Staged, ChangeKind::Added});
    auto graph = sample_commit(snapshot, "Start", 5);
    ASSERT_TRUE(graph.has_value());
    ASSERT_EQ(snapshot.commits.size(), 1u);
    // With no earlier commits the id is the one for count 0, there is no parent, and the graph has
    // one lane and no edges.
    EXPECT_EQ(snapshot.commits[0].id, "0000a10");
    EXPECT_TRUE(snapshot.commits[0].parents.empty());
    EXPECT_EQ(snapshot.graph_width, 1u);
    EXPECT_TRUE(graph->edges.empty());
}

TEST_F(SampleOperationsTest, PullAndPushClearOnlyTheCurrentBranchCounts)
{
    // main's behind count is already zero, so pull changes nothing at all.
    sample_pull(m_snapshot);
    EXPECT_EQ(m_snapshot, m_original.snapshot) << "main is not behind";

    // Branch 0 is main, the current branch; pull clears only its behind count and leaves its ahead
    // count of 2.
    m_snapshot.branches[0].behind = 3;
    sample_pull(m_snapshot);
    EXPECT_EQ(m_snapshot.branches[0].behind, 0u);
    EXPECT_EQ(m_snapshot.branches[0].ahead, 2u);

    // Push clears only main's ahead count; every other branch keeps its original numbers.
    sample_push(m_snapshot);
    auto expected = m_original.snapshot.branches;
    expected[0].ahead = 0;
    EXPECT_EQ(m_snapshot.branches, expected);
}

} // namespace
} // namespace git_client
