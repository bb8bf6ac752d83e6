#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace git_client {

// Creating, checking out and deleting branches. Each is a local operation
// (git/local_op_helpers.h says what they all do).

enum class CheckOut : uint8_t {
    No = 0,
    Yes = 1,
};

[[nodiscard]] Result<void> create_branch(RepositoryRef repo_path, std::string_view name,
                                         std::optional<std::string_view> start_point,
                                         CheckOut check_out);
// `name` may be any revision: a branch, a remote-tracking branch, a tag or a commit id.
[[nodiscard]] Result<void> checkout_branch(RepositoryRef repo_path, std::string_view name);
[[nodiscard]] Result<void> delete_branch(RepositoryRef repo_path, std::string_view name);

} // namespace git_client
