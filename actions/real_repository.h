#pragma once

#include "actions/repository_backend.h"

#include <memory>
#include <string>

namespace git_client {

// A repository on disk: every operation goes through git/, every reload through the loader.
class RealRepository final : public RepositoryBackend {
  public:
    // A repository opened for a window: its first load, and the back end that keeps the
    // loader it went through.
    struct Opened {
        LoadedSnapshot loaded;
        std::unique_ptr<RealRepository> repository;
    };
    // Opens the repository that contains `path` and loads it whole; fails as load_snapshot
    // does. The back end's path is the working tree's root without a trailing "/", or
    // `shown_path` when there is none (a bare repository).
    [[nodiscard]] static Result<Opened> open(std::string const& path,
                                             std::string const& shown_path);

    // The repository at `path`. `source` is the loader the window's first load went through,
    // so that the next one re-checks only what changed; without one, the first reload opens
    // its own and checks everything.
    explicit RealRepository(std::string path, std::shared_ptr<SnapshotSource> source = nullptr);

    bool is_real() const override { return true; }
    std::optional<std::string> path() const override { return m_path; }

    [[nodiscard]] Result<OperationOutcome> run(CheckedOperation const& checked,
                                               RepositorySnapshot& snapshot,
                                               FileDiffTable const& diffs) override;
    [[nodiscard]] Result<LoadedSnapshot> reload(OperationOutcome const& outcome) override;
    std::shared_ptr<SnapshotSource> snapshot_source() override;

  private:
    std::string m_path;
    std::shared_ptr<SnapshotSource> m_source;
};

} // namespace git_client
