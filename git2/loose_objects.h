#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <git2/oid.h>
#include <git2/types.h>
#include <string_view>

namespace git_client {

// libgit2 1.5.1's own reader of loose objects never returns when an object's zlib stream is
// cut short (a truncated file after a crash or a full disk): it spins at full CPU. This adds,
// ahead of libgit2's loose backend, a reader of our own for the repository's loose
// objects that inflates the whole stream, checks the header against what it holds, and
// reports a damaged object as an error naming it. Loose objects are then always served by
// this reader; libgit2's only ever sees files this one has found whole. Packed objects are
// looked up in the packs first.
//
// Every repository the program opens gets it (see open_repository). Fails when the object
// database cannot be reached.
[[nodiscard]] Result<void> install_loose_object_checks(git_repository* repository);

// Fails, naming the object, when `id` is stored as a loose object of `repository` that cannot
// be read whole; succeeds when it reads whole or is not stored loose (packed, or missing).
[[nodiscard]] Result<void> check_loose_object(git_repository* repository, git_oid const& id);

// Stores `bytes` as a blob of `repository` and returns its id. A blob the object database
// holds already is left as it is; a new one becomes a loose object whose zlib stream keeps the
// bytes uncompressed, flushed to the disk before it gets its name. Deflating a megabyte costs
// tens of milliseconds where this costs about one copy; "git gc" compresses the object when it
// packs it. Fails with the step's error (the object folder cannot be written, …).
[[nodiscard]] Result<git_oid> write_blob_uncompressed(git_repository* repository,
                                                      std::string_view bytes);

enum class BlobWriteError : uint8_t {
    // The file was written to, grew or shrank while it was read.
    ChangedWhileRead = 0,
};

// Stores the regular file `file` as write_blob_uncompressed stores bytes, reading it once: each
// piece is hashed, framed and written as it is read, so the file is never held whole. Fails with
// ChangedWhileRead when the file changed meanwhile, with FileRefusal::NotRegular when it is not
// a regular file, with ELOOP as the kind for a symbolic link, or with the step's error.
[[nodiscard]] Result<git_oid> write_file_blob_uncompressed(git_repository* repository,
                                                           std::filesystem::path const& file);

} // namespace git_client
