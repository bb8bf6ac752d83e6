#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <git2/oid.h>
#include <git2/types.h>

namespace git_client {

// A file of the working copy as `git blame <path>` takes it: its content as it would be
// committed (line ends and other filters converted), the blob id that content would have, its
// mode, and the commits it is based on (HEAD, then any commit a merge in progress brings in).
struct WorkingCopyFile {
    std::string content;
    git_oid blob{};
    uint32_t mode = 0;
    std::vector<git_oid> parents;
};

// Reads `path` (repository-relative) from the working copy. Fails as git does for a path that
// neither HEAD nor the index has, with a clear text for a submodule, a folder or a file that is
// missing from the working copy, and for a repository without a working copy or without
// commits.
[[nodiscard]] Result<WorkingCopyFile> read_working_copy_file(git_repository* repository,
                                                             std::string_view path);

} // namespace git_client
