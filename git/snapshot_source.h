#pragma once

#include "base/result.h"
#include "git/snapshot.h"
#include "git/snapshot_loader.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace git_client {

struct WatchedChanges;

// The one SnapshotLoader of an open repository, shared by every thread that loads it (the
// window's own reloads and the background loads of live refresh). Loads run one at a time, so
// each names what changed since whichever load ran before it, and none re-checks the whole
// working tree only because another thread loaded in between.
class SnapshotSource {
  public:
    // Opens the repository that contains `path`, as load_snapshot does, and fails as it does.
    [[nodiscard]] static Result<std::shared_ptr<SnapshotSource>> open(std::string path);

    SnapshotSource(SnapshotSource const&) = delete;
    SnapshotSource& operator=(SnapshotSource const&) = delete;

    // As SnapshotLoader::load; waits while another thread loads. A failed load (the repository
    // went away or broke) drops the loader, and the next load opens the repository afresh.
    [[nodiscard]] Result<LoadedSnapshot> load(std::span<std::string const> changed_paths,
                                              SnapshotLoader::Scope scope);
    // A load after `changes` happened on disk: their paths, or the whole working tree when
    // events were lost.
    [[nodiscard]] Result<LoadedSnapshot> load(WatchedChanges const& changes);

    // Runs `work` on the loader's open repository between two loads, as `work(repository)`,
    // so that an operation and the reload after it share what libgit2 read (the index above
    // all). Waits while another thread loads. Fails as opening the repository fails.
    template<typename Work>
    auto with_repository(Work&& work) -> decltype(work(static_cast<git_repository*>(nullptr)))
    {
        std::lock_guard lock(m_mutex);
        auto loader = TRY(open_loader());
        return work(loader->repository());
    }

    // The path the source was opened with.
    std::string const& path() const { return m_path; }

  private:
    // The loader, opened again after a failed load; the caller holds m_mutex.
    [[nodiscard]] Result<SnapshotLoader*> open_loader();

    SnapshotSource(std::string path, SnapshotLoader loader);

    std::string const m_path;
    std::mutex m_mutex;
    // None after a failed load, until the next load opens it again.
    std::optional<SnapshotLoader> m_loader;
};

} // namespace git_client
