#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <cstddef>

namespace git_client {

// The one way the program writes a repository's index, keeping git's rule for racily clean
// entries.
//
// Git records each file's stat data in the index and trusts it: a file whose stat matches its
// entry is not read again. An entry whose recorded modification time is not older than the
// index file itself, in whole seconds, is "racily clean": the file may have changed within
// that second without its stat showing it. Git re-reads such files, and when it writes the
// index it smudges (sets the size of) those whose content differs, so that every later reader
// compares them by content. libgit2 1.5.1 judges the same question in nanoseconds, so its
// writes keep entries that git, which compares whole seconds, then trusts: a changed file
// vanishes from "git status". Every index write of the program therefore smudges first.

// Smudges, in `index`, each stage-0 entry that git would treat as racily clean against the
// index file as it is on disk and whose working file differs from the entry. Entries whose
// file is unchanged, or whose stat already tells git that it changed, are left as they are.
// Returns the number of entries smudged; fails with libgit2's or the system's error.
[[nodiscard]] Result<size_t> smudge_racy_entries(git_repository* repo, git_index* index);

// Smudges `index` (see above) and writes it. Fails with libgit2's error, GIT_ELOCKED while
// another process holds the index lock.
[[nodiscard]] Result<void> write_index(git_repository* repo, git_index* index);

// For a libgit2 call that writes the repository's index itself (checkout, apply, reset,
// stash): smudges the repository's index as it is on disk and writes it back when anything
// needed smudging, so that the entries libgit2 then reads and writes unchanged stay smudged.
// Call it right before such a call, on the handle the call uses.
[[nodiscard]] Result<void> prepare_index_for_libgit2_write(git_repository* repo);

} // namespace git_client
