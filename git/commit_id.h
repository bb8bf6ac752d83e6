#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <string>
#include <string_view>

#include <git2/oid.h>
#include <git2/types.h>

namespace git_client {

// The 40 hexadecimal digits of an object id.
std::string hex_of(git_oid const& id);

// The commit a full or abbreviated hex id names. Only ids are taken, so that a branch that
// happens to be named like hex digits cannot stand in for a commit. Fails with "no commit has
// the id '<id>'", or "the id '<id>' names more than one object" for an ambiguous prefix.
[[nodiscard]] Result<CommitPtr> find_commit(git_repository* repository, std::string_view commit_id);

} // namespace git_client
