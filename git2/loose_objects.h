#pragma once

#include "base/result.h"

#include <git2/oid.h>
#include <git2/types.h>
#include <string_view>

namespace git_client {

// libgit2 1.5.1's own reader of loose objects never returns when an object's zlib stream is
// cut short (a truncated file after a crash or a full disk): it spins at full CPU. This adds,
// ahead of libgit2's loose and packed backends, a reader of our own for the repository's loose
// objects that inflates the whole stream, checks the header against what it holds, and
// reports a damaged object as an error naming it. Loose objects are then always served by
// this reader; libgit2's only ever sees files this one has found whole.
//
// Every repository the program opens gets it (see open_repository). Fails when the object
// database cannot be reached.
[[nodiscard]] Result<void> install_loose_object_checks(git_repository* repository);

// Fails, naming the object, when `id` is stored as a loose object of `repository` that cannot
// be read whole; succeeds when it reads whole or is not stored loose (packed, or missing).
[[nodiscard]] Result<void> check_loose_object(git_repository* repository, git_oid const& id);

// Stores `bytes` as a blob of `repository` and returns its id. A blob the object database
// holds already is left as it is; a new one becomes a loose object whose zlib stream keeps the
// bytes uncompressed, written and flushed before this returns. Deflating a megabyte costs tens
// of milliseconds where this costs about one copy; "git gc" compresses the object when it packs
// it. Fails with the step's error (the object folder cannot be written, …).
[[nodiscard]] Result<git_oid> write_blob_uncompressed(git_repository* repository,
                                                      std::string_view bytes);

} // namespace git_client
