#pragma once

#include "git2/git2.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace git_client {

// Opens the repository that contains `path`, searching upward. Fails with
// "no git repository at or above {path}" and libgit2's error as the cause.
[[nodiscard]] Result<RepositoryPtr> open_repository(std::string_view path);

// A path as the user should read it: UTF-8, invalid bytes replaced.
std::string display_path(std::string_view path);

// The first 7 hexadecimal characters of an object id.
std::string short_id(git_oid const& oid);

} // namespace git_client
