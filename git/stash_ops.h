#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace git_client {

// Saving and applying stashes. Each is a local operation (git/local_op_helpers.h says what they
// all do).

// Returns the stash commit's short id. A blank message is saved as "WIP".
[[nodiscard]] Result<std::string> stash_save(RepositoryRef repo_path, std::string_view message);
[[nodiscard]] Result<void> stash_apply(RepositoryRef repo_path, size_t index);

} // namespace git_client
