#pragma once

#include "base/result.h"
#include "git/snapshot.h"
#include "git2/git2.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace git_client {

struct SnapshotReuse;

// Loads one repository again and again, keeping between loads what a reload can take over:
// the diff of every unchanged file, the status of paths that did not change, the staged side
// of every path whose index entry and HEAD's tree entry did not change, and the history while
// no reference, configuration file or stash log changed. Every load gives exactly what
// load_snapshot would give at that moment, provided the caller names every working-tree path
// that changed since the previous load (changes inside the git directory are noticed by the
// loader itself).
class SnapshotLoader {
  public:
    // What a load re-checks.
    enum class Scope : uint8_t {
        // The working-tree paths named in the hint, and everything the previous load found
        // changed; the rest of the working tree is taken over.
        ChangedPaths = 0,
        // The whole working tree, as a first load does.
        Everything = 1,
    };

    // Opens the repository that contains `path`, as load_snapshot does, and fails as it does.
    [[nodiscard]] static Result<SnapshotLoader> open(std::string_view path);

    SnapshotLoader(SnapshotLoader&&) noexcept;
    SnapshotLoader& operator=(SnapshotLoader&&) noexcept;
    ~SnapshotLoader();

    // How a load read one part of the snapshot.
    enum class Reading : uint8_t {
        // All of it, as a first load does.
        Everything = 0,
        // Only the paths that may have changed; the rest was taken over.
        ChangedPaths = 1,
        // Nothing: the previous load's part still held.
        TakenOver = 2,
    };
    // How the latest load read the working tree and the staged side (HEAD against the
    // index), so that tests and benchmarks can tell a reload took the short way.
    struct LastLoad {
        Reading working_tree = Reading::Everything;
        Reading staged = Reading::Everything;
    };

    // Reads the repository. `changed_paths` are relative to the working directory, as Git
    // writes them ("src/main.c"); a path may name a file or a directory, existing or gone.
    // The first load, a load with Scope::Everything, and any load after a configuration file
    // changed, or with a hint that names a directory or an attributes file, check the whole
    // working tree. After the index file changed, the paths whose entries changed are
    // checked on both sides, unless too many did or the index holds conflicts; after HEAD's
    // tree moved, the paths where the two trees differ. Never fails once open.
    [[nodiscard]] Result<LoadedSnapshot> load(std::span<std::string const> changed_paths,
                                              Scope scope = Scope::ChangedPaths);

    // How the latest load read the repository; Everything before the first.
    LastLoad last_load() const { return m_last_load; }

    // The open repository the loads read, for work done between them on the same handle.
    git_repository* repository() const { return m_repository.get(); }

  private:
    struct Stamps;

    SnapshotLoader(std::string path, RepositoryPtr repository);

    // Opens the repository again (a configuration file changed, and libgit2 keeps some of
    // its values for the life of a handle); everything kept is dropped.
    void reopen();

    std::string m_path;
    // Destroyed after m_reuse, whose diffs belong to this handle.
    RepositoryPtr m_repository;
    std::unique_ptr<SnapshotReuse> m_reuse;
    std::unique_ptr<Stamps> m_stamps;
    LastLoad m_last_load;
};

} // namespace git_client
