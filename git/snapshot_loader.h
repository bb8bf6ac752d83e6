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
// while neither the index nor HEAD moved, and the history while no reference, configuration
// file or stash log changed. Every load gives exactly what load_snapshot would give at that
// moment, provided the caller names every working-tree path that changed since the previous
// load (changes inside the git directory are noticed by the loader itself).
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

    // Reads the repository. `changed_paths` are relative to the working directory, as Git
    // writes them ("src/main.c"); a path may name a file or a directory, existing or gone.
    // The first load, a load with Scope::Everything, and any load after the index file,
    // a configuration file or HEAD's tree changed, or with a hint that names a directory or
    // an attributes file, check the whole working tree. Never fails once open.
    [[nodiscard]] Result<LoadedSnapshot> load(std::span<std::string const> changed_paths,
                                              Scope scope = Scope::ChangedPaths);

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
};

} // namespace git_client
