#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <string_view>

namespace git_client {

struct ShownHunk;

// Discarding working-tree changes, of one file or one hunk; what is thrown away is stored
// first (git/discard_store.h). Each is a local operation (git/local_op_helpers.h says what they
// all do). A path where the working tree holds a named pipe, socket or device is refused with
// WorkTreeFileError::NotAFile before anything opens it.

[[nodiscard]] Result<void> discard_file(RepositoryRef repo_path, std::string_view file);
// As stage_hunk (git/staging_ops.h), on the index to working tree diff ("…; nothing was
// discarded").
[[nodiscard]] Result<void> discard_hunk(RepositoryRef repo_path, std::string_view file,
                                        ShownHunk const& hunk);

} // namespace git_client
