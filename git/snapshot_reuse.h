#pragma once

#include "git/delta_copies.h"
#include "git/file_diffs.h"
#include "git/snapshot_gitlinks.h"
#include "git/snapshot_read.h"
#include "git/snapshot_status.h"
#include "git2/git2.h"

#include <optional>
#include <string>
#include <vector>

namespace git_client {

// One side of the working-tree part of a load: the status list's diff, the files printed
// from it and whether it can stand in for the status list's own.
struct StatusSide {
    DiffPtr diff;
    // When set, the side's deltas instead of `diff`'s: deltas taken over from the previous
    // load and the re-diffed ones of `diff`, in the order one diff of them all would give.
    std::optional<DeltaCopies> copies;
    std::vector<FileDiff> files;
    bool made = false;    // `diff` holds every change of the side (null: none)
    bool printed = false; // `files` equal those of the plain diff
    bool usable = false;  // the deltas equal the status list's diff's, renames detected
    // Working-tree side only: the changed submodules, which `diff` was made to leave out
    // when `gitlinks_apart` holds.
    std::vector<GitlinkChange> gitlinks;
    bool gitlinks_apart = false;

    std::vector<git_diff_delta const*> deltas() const
    {
        if (copies)
            return {copies->deltas().begin(), copies->deltas().end()};
        return deltas_of(diff.get());
    }
};

// What a fast load may take over from the previous load on the same repository handle, and
// what it leaves for the next one. SnapshotLoader decides what still holds; a load without
// one reads everything.
struct SnapshotReuse {
    // Set before a load. The paths to diff instead of checking the whole working tree: the
    // previous load's candidates and every working-tree path changed since. nullopt: check
    // the whole working tree.
    std::optional<std::vector<std::string>> unstaged_candidates;
    // The history part of the previous load still holds (no reference, configuration or
    // stash log changed).
    bool reuse_history = false;
    // The staged side of the previous load still holds (neither the index nor HEAD changed).
    bool reuse_staged = false;
    // Set before a load where reuse_staged does not hold: the paths (sorted; each also stands
    // for everything under it when written with a trailing "/") where the index or HEAD's
    // tree changed since the previous load. The previous staged side holds for every other
    // path. nullopt: diff the whole staged side.
    std::optional<std::vector<std::string>> staged_paths;
    // Set before a load. The working-tree paths changed since the previous load (each also
    // stands for everything under it), given only while the previous load's working-tree
    // deltas still hold for every other path: nothing that decides what is ignored changed.
    // nullopt: diff every candidate.
    std::optional<std::vector<std::string>> changed_paths;

    // Kept by the load for the next one.
    std::optional<std::vector<std::string>> candidates;
    std::optional<HistoryPart> history;
    std::optional<StatusSide> staged;
    // The working-tree deltas, kept while their files were printed from their contents.
    std::optional<DeltaCopies> unstaged_deltas;
    // Whether the patches were made from file contents (attributes_cannot_apply held).
    bool plain_contents = false;
    PatchTextCache patches;

    // Left by the load: how it made the staged side.
    enum class StagedMade : uint8_t {
        Whole = 0,        // a diff of all of HEAD's tree against the index
        ChangedPaths = 1, // a diff of staged_paths, the rest taken over
        TakenOver = 2,    // the previous load's side, as it was
    };
    StagedMade staged_made = StagedMade::Whole;
};

} // namespace git_client
