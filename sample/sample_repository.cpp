/*
 * Assembles the fixed demonstration repository: working-tree changes, a newest-first history with
 * one merge, branches, tags, stashes, remotes and the parsed diffs. Small builder functions fill
 * each part of one RepositorySnapshot in turn. build_diffs then turns the hand-written patch table
 * into a FileDiffTable keyed by path and side. The same commit ids appear in the history, the
 * branch targets and the tags, so a change to one id must be made in all of them.
 */
#include "sample/sample_repository.h"

#include "diff/highlight.h"
#include "git/graph.h"
#include "sample/sample_patches.h"

#include <string>

namespace git_client {

namespace {

// An author identity made of two literals. Each commit copies both fields into its own strings.
struct Person {
    char const* name;
    char const* email;
};

// The owner of the demonstration checkout, and two colleagues.
constexpr Person owner{"Mira Castellanos", "mira.castellanos@example.com"};
constexpr Person colleague{"Tomasz Wierzbicki", "tomasz.wierzbicki@example.org"};
constexpr Person contributor{"Ines Okafor", "ines.okafor@example.net"};

// Shared by the release commit and its tag, so both show the same text.
constexpr char const* release_summary = "Release 0.4.0: migrate to wgpu 0.19";

// Builds a working-tree entry whose display path and raw path are the same. The addition and
// deletion counts are stored as given, not counted from the patch text.
FileEntry file(char const* path, ChangeArea area, ChangeKind kind, uint32_t additions,
               uint32_t deletions)
{
    FileEntry entry;
    entry.path = path;
    entry.raw_path = path;
    entry.additions = additions;
    entry.deletions = deletions;
    entry.area = area;
    entry.kind = kind;
    return entry;
}

void add_files(RepositorySnapshot& snapshot)
{
    using enum ChangeArea;
    snapshot.staged = {
        file("src/render/scene.rs", Staged, ChangeKind::Modified, 24, 6),
        file("src/render/pipeline.rs", Staged, ChangeKind::Added, 58, 0),
        file("src/gpu/device.rs", Staged, ChangeKind::Renamed, 3, 3),
    };
    // Index 2 is the renamed entry. Its old path must equal the one build_diffs gives the device
    // diff.
    snapshot.staged[2].old_path = "src/gpu/adapter.rs";
    snapshot.unstaged = {
        file("src/app.rs", Unstaged, ChangeKind::Modified, 11, 4),
        file("Cargo.toml", Unstaged, ChangeKind::Modified, 2, 1),
        file("src/legacy/blit.rs", Unstaged, ChangeKind::Deleted, 0, 41),
    };
    // Untracked entries keep the kind Untracked; staging them turns them into Added.
    snapshot.untracked = {
        file("docs/rendering.md", Untracked, ChangeKind::Untracked, 92, 0),
        file("src/render/shaders/blur.wgsl", Untracked, ChangeKind::Untracked, 37, 0),
    };
}

CommitEntry commit(char const* id, std::string summary, char const* body, Person author,
                   char const* relative_time, int64_t time, std::vector<std::string> parents,
                   std::vector<RefLabel> refs)
{
    CommitEntry entry;
    entry.id = id;
    entry.summary = std::move(summary);
    entry.body = body;
    entry.author_name = author.name;
    entry.author_email = author.email;
    entry.time = time;
    entry.relative_time = relative_time;
    entry.parents = std::move(parents);
    entry.refs = std::move(refs);
    return entry;
}

// Commits are listed newest first, which sample_commit relies on when it treats the front as the
// previous newest commit. The first commit is a merge with two parents, and two commits share the
// same parent, so the graph has branching lines.
void add_history(RepositorySnapshot& snapshot)
{
    using enum RefKind;
    snapshot.commits = {
        commit("a1b2c3d", "Merge branch 'feature/gfx-pipeline'",
               "Brings the new render pipeline from feature/gfx-pipeline onto main.\n"
               "\n"
               "The pipeline builder replaces the hand-written pass setup,\n"
               "and bind groups are now cached per material.",
               owner, "2 hours ago", 1719750000, {"b2c3d4e", "9f8e7d6"},
               {{"HEAD", Head}, {"main", Branch}}),
        commit("9f8e7d6", "Add compute blur pass",
               "A two-pass Gaussian blur written as a compute shader.\n"
               "It runs after the scene pass and before presenting.",
               colleague, "5 hours ago", 1719739000, {"3a2b1c0"},
               {{"feature/gfx-pipeline", Branch}}),
        commit("b2c3d4e", "Cache bind groups per material", "", owner, "yesterday", 1719660000,
               {"7d6e5f4"}, {}),
        commit("3a2b1c0", "Sketch the pipeline builder", "", colleague, "yesterday", 1719655000,
               {"7d6e5f4"}, {{"origin/feature/gfx-pipeline", RemoteBranch}}),
        commit("7d6e5f4", release_summary,
               "Every pass now records through the wgpu 0.19 command encoder API.", owner,
               "2 days ago", 1719570000, {"5c4b3a2"},
               {{"origin/main", RemoteBranch}, {"v0.4.0", Tag}}),
        commit("5c4b3a2", "Fix scene memory leak on resize",
               "Render targets were recreated on every resize without releasing the old ones.\n"
               "They are now released before the new ones are made.",
               contributor, "3 days ago", 1719480000, {"2c3d4e5"}, {{"fix/scene-leak", Branch}}),
        commit("2c3d4e5", "Hotfix: text shaping advance", "", contributor, "4 days ago", 1719400000,
               {"8a9b0c1"}, {{"v0.3.2", Tag}}),
        commit("8a9b0c1", "Initial renderer skeleton",
               "First commit. Window, surface, clear color.", owner, "1 week ago", 1719000000, {},
               {{"v0.3.0", Tag}}),
    };
    // Only the newest commit lists files. Its single entry reuses the file helper with the Staged
    // area.
    snapshot.commits[0].files = {
        file("src/render/pipeline.rs", ChangeArea::Staged, ChangeKind::Added, 58, 0),
    };
    // The width is kept in the snapshot; sample_commit refreshes it the same way after each new
    // commit.
    snapshot.graph_width = compute_graph(snapshot.commits).width;
}

// The arguments follow the field order of BranchEntry's aggregate initialisation.
BranchEntry branch(char const* name, char const* target, std::optional<std::string> upstream,
                   uint32_t ahead, uint32_t behind, bool is_current, bool is_remote)
{
    return BranchEntry{name, target, std::move(upstream), ahead, behind, is_current, is_remote};
}

void add_references(RepositorySnapshot& snapshot)
{
    // main is the only branch marked current, so sample_push and sample_pull act on it; pushing
    // zeroes its ahead count of 2. The remote branches have no upstream and no ahead or behind
    // counts.
    snapshot.branches = {
        branch("main", "a1b2c3d", "origin/main", 2, 0, true, false),
        branch("feature/gfx-pipeline", "9f8e7d6", "origin/feature/gfx-pipeline", 4, 1, false,
               false),
        branch("fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false),
        branch("origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true),
        branch("origin/feature/gfx-pipeline", "3a2b1c0", std::nullopt, 0, 0, false, true),
    };
    snapshot.tags = {
        TagEntry{"v0.4.0", "7d6e5f4", release_summary},
        TagEntry{"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
        TagEntry{"v0.3.0", "8a9b0c1", std::nullopt},
    };
    snapshot.stashes = {
        StashEntry{"WIP on main: experiment with msaa", "main", 0},
        StashEntry{"WIP on feature/gfx-pipeline: bind group cache", "feature/gfx-pipeline", 1},
    };
    snapshot.remotes = {
        RemoteEntry{"origin", "git@git.example.com:graphics/renderer.git"},
        RemoteEntry{"upstream", "https://code.example.org/graphics/renderer.git"},
    };
}

// Each patch is parsed once. Untracked patches carry a false staged flag, so they land on the
// unstaged side. The rename is recognised by its path string, so renaming that file in the patch
// table also means changing this comparison.
FileDiffTable build_diffs()
{
    FileDiffTable diffs;
    for (auto const& patch : sample_patches()) {
        FileDiff diff = sample_file_diff(patch.path, patch.text);
        diff.raw_path = patch.path;
        if (patch.path == "src/gpu/device.rs")
            diff.old_path = "src/gpu/adapter.rs";
        diffs.set(std::string(patch.path), patch.staged ? DiffSide::Staged : DiffSide::Unstaged,
                  std::move(diff));
    }
    return diffs;
}

} // namespace

// The language is picked from the path before parsing, so the same text under another extension is
// parsed with a different language.
FileDiff sample_file_diff(std::string_view path, std::string_view text)
{
    return parse_file_diff(path, language_for_path(path), text);
}

// Nothing here reads the filesystem; the working directory is only a label. Files, history and
// references fill the snapshot first, and then the diffs are built from the patch table.
LoadedSnapshot build_sample_repository()
{
    LoadedSnapshot loaded;
    RepositorySnapshot& snapshot = loaded.snapshot;
    snapshot.name = "renderer";
    snapshot.head = "main";
    snapshot.workdir = "/var/workspace/renderer";
    snapshot.user_name = owner.name;
    snapshot.user_email = owner.email;
    add_files(snapshot);
    add_history(snapshot);
    add_references(snapshot);
    loaded.diffs = build_diffs();
    return loaded;
}

} // namespace git_client
