#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <cstdint>
#include <string>

namespace git_client {

// Why a working-tree path was refused before anything read or wrote it.
enum class WorkTreeFileError : uint8_t {
    // A named pipe, socket or device where a file was: opening it could block for good.
    NotAFile = 0,
};

// Checks, without opening it, that the working-tree file at the repository-relative `path` is
// something git stages and restores: a regular file, a symbolic link or a folder, or nothing
// at all. Anything else (a named pipe, a socket, a device) fails with NotAFile and a text
// naming the path and what it is, as git refuses to add one. Call it before a path reaches
// libgit2 or is opened. A bare repository, with no working tree, passes.
[[nodiscard]] Result<void> ensure_plain_work_tree_file(git_repository* repo,
                                                       std::string const& path);

} // namespace git_client
