#pragma once

#include "actions/operation_checks.h"
#include "base/result.h"
#include "git/graph.h"
#include "git/snapshot.h"
#include "git/snapshot_loader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace git_client {

class SnapshotSource;

// What a repository operation changed, so that the window reloads only that, and what the
// user should hear of it.
struct OperationOutcome {
    enum class Reload : uint8_t {
        // The demonstration repository changed the shown snapshot itself: nothing to load.
        InPlace = 0,
        // The working-tree paths in `paths` (relative, as Git writes them) and whatever the
        // loader notices inside the git directory (index, HEAD, references).
        Paths = 1,
        // Anything in the working tree may have changed (checkout, stash, stage all).
        Everything = 2,
    };
    Reload reload = Reload::Paths;
    std::vector<std::string> paths;
    // Said in the status line after a success ("Restored a.txt").
    std::optional<std::string> notice;
    // The history's lanes after a simulated commit of the demonstration repository.
    std::optional<CommitGraph> graph;

    // What the loader re-checks for a reload of Paths or Everything.
    SnapshotLoader::Scope scope() const
    {
        return reload == Reload::Everything ? SnapshotLoader::Scope::Everything
                                            : SnapshotLoader::Scope::ChangedPaths;
    }
};

// The repository a window shows: the real one on disk or the demonstration one in memory.
// The runner has checked each operation (busy, its own check, the demonstration repository's
// refusal) before it comes here.
class RepositoryBackend {
  public:
    virtual ~RepositoryBackend() = default;

    // False for the demonstration repository.
    virtual bool is_real() const = 0;
    // The working tree's display path; none for the demonstration repository.
    virtual std::optional<std::string> path() const = 0;

    // Runs a checked repository operation (not a navigation, not a remote one) against the
    // repository whose snapshot and diffs the window shows. The demonstration repository
    // changes `snapshot` itself.
    [[nodiscard]] virtual Result<OperationOutcome> run(CheckedOperation const& checked,
                                                       RepositorySnapshot& snapshot,
                                                       FileDiffTable const& diffs) = 0;

    // Reads the repository again after an operation, re-checking what `outcome` names. Never
    // called for Reload::InPlace.
    [[nodiscard]] virtual Result<LoadedSnapshot> reload(OperationOutcome const& outcome) = 0;

    // The loader behind reload(), shared with live refresh so that both re-check only what
    // changed; null for the demonstration repository, or when the repository cannot be opened.
    virtual std::shared_ptr<SnapshotSource> snapshot_source() { return nullptr; }
};

} // namespace git_client
