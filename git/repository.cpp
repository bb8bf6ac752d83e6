#include "git/repository.h"

#include "runtime/utf8.h"

namespace git_client {

Result<RepositoryPtr> open_repository(std::string_view path)
{
    ensure_libgit2_initialized();
    std::string const path_text(path);
    auto context = [&] { return "no git repository at or above " + display_path(path); };

    GitBuf found;
    int rc = git_repository_discover(found.get(), path_text.c_str(), 0, nullptr);
    if (rc < 0)
        return git_context_error(context(), rc);

    git_repository* repository = nullptr;
    rc = git_repository_open_ext(&repository, found.view().data(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (rc < 0)
        return git_context_error(context(), rc);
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
