#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// Opens the repository at `path` with libgit2's open flags (GIT_REPOSITORY_OPEN_*) and adds
// the checked reader of loose objects (install_loose_object_checks), so that no read of a
// damaged object can hang. Every repository the program opens goes through here. Fails with
// libgit2's own error.
[[nodiscard]] Result<RepositoryPtr> open_repository_at(std::string const& path, unsigned flags);

// The kind of every error open_repository returns, so that callers can tell "the repository
// could not be opened" from the failures of the work they then do.
enum class RepositoryOpen : uint8_t {
    Failed = 0,
};

// Opens the repository that contains `path`, searching upward. Fails with
// "no git repository at or above {path}" and libgit2's error as the cause, or, for a
// repository libgit2 refuses to open because another user owns it, with "refusing to open the
// repository at or above {path}" and libgit2's reason as the cause. Either carries the kind
// RepositoryOpen::Failed.
[[nodiscard]] Result<RepositoryPtr> open_repository(std::string_view path);

// A repository opened for one operation, or one the caller keeps open and lends.
struct OpenedRepository {
    // Set when this operation opened it.
    RepositoryPtr owned;
    git_repository* repository = nullptr;

    git_repository* get() const { return repository; }
};

// The repository an operation works on: the path of one to open for this call alone, or one
// the caller keeps open, so that what libgit2 has read of it (the index above all) serves the
// next operation too and is read again only when another program changed it.
class RepositoryRef {
  public:
    RepositoryRef(std::string_view path) : m_path(path) {}
    RepositoryRef(std::string const& path) : m_path(path) {}
    RepositoryRef(char const* path) : m_path(path) {}
    explicit RepositoryRef(git_repository* open) : m_open(open) {}

    // The repository, opened as open_repository() does, or the caller's with its index read
    // again if the index file changed since libgit2 read it; fails as open_repository() does,
    // or with libgit2's error when the index cannot be read.
    [[nodiscard]] Result<OpenedRepository> open() const;

  private:
    std::string_view m_path;
    git_repository* m_open = nullptr;
};

// The names of the remotes configured in the repository (those with a "url" or "pushurl"),
// sorted and without repeats, as git_remote_list gives them. Read by iterating over the
// configuration: libgit2 1.5.1 lists remotes with a regular expression, and every such lookup
// leaks its match data, which a long session would pile up. Fails with libgit2's error.
[[nodiscard]] Result<std::vector<std::string>> list_remote_names(git_repository* repository);

// A path as the user should read it: UTF-8, invalid bytes replaced.
std::string display_path(std::string_view path);

// The first 7 hexadecimal characters of an object id.
std::string short_id(git_oid const& oid);

} // namespace git_client
