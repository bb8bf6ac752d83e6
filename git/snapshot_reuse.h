#pragma once

#include "git/file_diffs.h"
#include "git/snapshot_gitlinks.h"
#include "git/snapshot_read.h"
#include "git2/git2.h"

#include <optional>
#include <string>
#include <vector>

namespace git_client {

// One side of the working-tree part of a load: the status list's diff, the files printed
// from it and whether it can stand in for the status list's own.
struct StatusSide {
    DiffPtr diff;
    std::vector<FileDiff> files;
    bool printed = false; // `files` equal those of the plain diff
    bool usable = false;  // `diff` equals the status list's, renames detected
    // Working-tree side only: the changed submodules, which `diff` was made to leave out.
    std::vector<GitlinkChange> gitlinks;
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

    // Kept by the load for the next one.
    std::optional<std::vector<std::string>> candidates;
    std::optional<HistoryPart> history;
    std::optional<StatusSide> staged;
    // Whether the patches were made from file contents (attributes_cannot_apply held).
    bool plain_contents = false;
    PatchTextCache patches;
};

} // namespace git_client
