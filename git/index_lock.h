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
    // Fails with libgit2's GIT_ELOCKED kind when another process holds the lock, or with
    // the errno of creating the lock file.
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

} // namespace git_client
