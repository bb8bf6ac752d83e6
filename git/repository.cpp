#include "git/repository.h"

#include "base/utf8.h"

namespace git_client {

Result<RepositoryPtr> open_repository(std::string_view path)
{
    ensure_libgit2_initialized();
    std::string const path_text(path);
    // Search upward from the path itself rather than opening the git directory that discovery
    // names: a ".git" file (a separate git directory) tells libgit2 where the working tree is
    // only while it is followed, and without it the working tree would be taken to be the git
    // directory's parent.
    git_repository* repository = nullptr;
    int rc = git_repository_open_ext(&repository, path_text.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS,
                                     nullptr);
    if (rc < 0)
        return git_context_error("no git repository at or above " + display_path(path), rc);
    return RepositoryPtr(repository);
}

std::string display_path(std::string_view path)
{
    return to_utf8_lossy(path);
}

std::string short_id(git_oid const& oid)
{
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &oid);
    return std::string(hex, 7);
}

} // namespace git_client
