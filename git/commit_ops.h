#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <string>
#include <string_view>

namespace git_client {

// Committing the index. Each is a local operation (git/local_op_helpers.h says what they all
// do).

// Checks, without writing anything, what commit() needs before it may run: a message that is
// not blank, a committer identity, and a HEAD that is unborn or resolves to a commit whose
// trees and loose blobs read whole. Fails with the message commit() would give ("empty commit
// message", "no committer identity — set user.name and user.email", "create commit" with the
// reason, which names a damaged object, as its cause).
[[nodiscard]] Result<void> check_commit_ready(RepositoryRef repo_path, std::string_view message);

// Returns the new commit's short id. The message is stored unchanged; a blank one is refused.
[[nodiscard]] Result<std::string> commit(RepositoryRef repo_path, std::string_view message);

} // namespace git_client
