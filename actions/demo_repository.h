#pragma once

#include "actions/repository_backend.h"

namespace git_client {

// The demonstration repository: operations change the shown snapshot in memory, as
// sample/sample_operations.h describes; those that need a real repository were refused by
// their checks before they come here.
class DemoRepository final : public RepositoryBackend {
  public:
    bool is_real() const override { return false; }
    std::optional<std::string> path() const override { return std::nullopt; }

    [[nodiscard]] Result<OperationOutcome> run(CheckedOperation const& checked,
                                               RepositorySnapshot& snapshot,
                                               FileDiffTable const& diffs) override;
    [[nodiscard]] Result<LoadedSnapshot> reload(OperationOutcome const& outcome) override;
};

} // namespace git_client
