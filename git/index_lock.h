#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <string>

namespace git_client {

// Holds the repository's index lock ("index.lock" beside the index) the way Git does, so
// that no other Git process changes the index or the working tree under us while we write
// a file ourselves. Released when the object goes. Not for use around libgit2's own index
// writes, which take the same lock themselves.
class IndexLock {
  public:
    // Fails with libgit2's GIT_ELOCKED kind and index_lock_held's message when the lock file
    // exists, or with the errno of creating the lock file.
    [[nodiscard]] static Result<IndexLock> acquire(git_index* index);

    IndexLock(IndexLock&& other) noexcept;
    IndexLock& operator=(IndexLock&&) = delete;
    IndexLock(IndexLock const&) = delete;
    IndexLock& operator=(IndexLock const&) = delete;
    ~IndexLock();

  private:
    explicit IndexLock(std::string path) : m_path(std::move(path)) {}

    std::string m_path; // empty once moved from
};

// The path of the index lock of `repo`: "<git dir>/index.lock".
std::string index_lock_path(git_repository* repo);

// The error for an index lock file found at `lock_path`: it names the file and tells how to
// clear it, with libgit2's GIT_ELOCKED kind so that callers can still tell it apart.
Error index_lock_held(std::string const& lock_path);

// Fails with index_lock_held while the index lock of `repo` exists. Operations whose writes
// libgit2 would make before it finds the lock check this first.
[[nodiscard]] Result<void> check_index_unlocked(git_repository* repo);

// `error` with a held index lock (libgit2's GIT_ELOCKED of its index class, anywhere in the
// chain) told by index_lock_held for `repo`'s lock file; any other error comes back as it is.
Error explain_index_lock(git_repository* repo, Error error);

} // namespace git_client
