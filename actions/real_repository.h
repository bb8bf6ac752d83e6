#pragma once

#include "actions/repository_backend.h"

#include <memory>
#include <string>

namespace git_client {

// A repository on disk: every operation goes through git/, every reload through the loader.
class RealRepository final : public RepositoryBackend {
  public:
    explicit RealRepository(std::string path);

    bool is_real() const override { return true; }
    std::optional<std::string> path() const override { return m_path; }

    [[nodiscard]] Result<OperationOutcome> run(CheckedOperation const& checked,
                                               RepositorySnapshot& snapshot,
                                               FileDiffTable const& diffs) override;
    [[nodiscard]] Result<LoadedSnapshot> reload(OperationOutcome const& outcome) override;

  private:
    std::string m_path;
};

} // namespace git_client
