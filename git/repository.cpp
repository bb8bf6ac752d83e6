#include "git/repository.h"

#include "base/utf8.h"
#include "git2/lookup.h"
#include "git2/loose_objects.h"
#include "git2/remote_config.h"

#include <set>

namespace git_client {

Result<RepositoryPtr> open_repository_at(std::string const& path, unsigned flags)
{
    ensure_libgit2_initialized();
    auto repository = TRY(repository_open(path, flags));
    TRY(install_loose_object_checks(repository.get()));
    return repository;
}

namespace {

// libgit2 refuses a repository owned by another user with GIT_EOWNER, but 1.5.1 reports the
// refusal as its failed lookup of "safe.directory" (not found, configuration class) when no
// such setting exists anywhere. A repository that is simply missing fails with the repository
// class instead.
bool is_ownership_refusal(Error const& error)
{
    auto const code = error.find_code(ErrorDomain::Git);
    if (!code)
        return false;
    return code->value == GIT_EOWNER ||
           (code->value == GIT_ENOTFOUND && code->git_class == GIT_ERROR_CONFIG);
}

} // namespace

Result<RepositoryPtr> open_repository(std::string_view path)
{
    // Search upward from the path itself rather than opening the git directory that discovery
    // names: a ".git" file (a separate git directory) tells libgit2 where the working tree is
    // only while it is followed, and without it the working tree would be taken to be the git
    // directory's parent.
    auto repository = open_repository_at(std::string(path), GIT_REPOSITORY_OPEN_CROSS_FS);
    if (repository.is_ok())
        return repository;
    // A repository that exists but is refused (owned by another user) must not read as
    // absent: the cause says why and what to do about it.
    if (is_ownership_refusal(repository.error())) {
        return Error("refusing to open the repository at or above " + display_path(path),
                     Error("the repository is not owned by the current user; add it to "
                           "safe.directory to open it")
                         .with_code({ErrorDomain::Git, GIT_EOWNER, GIT_ERROR_CONFIG}))
            .with_code(ErrorCode::own(RepositoryOpen::Failed));
    }
    return Error("no git repository at or above " + display_path(path), repository.release_error())
        .with_code(ErrorCode::own(RepositoryOpen::Failed));
}

Result<std::vector<std::string>> list_remote_names(git_repository* repository)
{
    auto config = TRY(repository_config(repository));
    std::set<std::string> names;
    TRY(for_each_config_entry(config.get(), [&](git_config_entry const& entry) {
        // Section and key names come lowercased; the remote's name keeps its case and may
        // hold dots: "remote.<name>.url" or "remote.<name>.pushurl".
        std::string_view key = entry.name;
        if (!key.starts_with("remote."))
            return;
        key.remove_prefix(7);
        for (std::string_view suffix : {".url", ".pushurl"}) {
            if (key.size() > suffix.size() && key.ends_with(suffix)) {
                names.emplace(key.substr(0, key.size() - suffix.size()));
                return;
            }
        }
    }));
    return std::vector<std::string>(names.begin(), names.end());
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

Result<OpenedRepository> RepositoryRef::open() const
{
    if (!m_open) {
        auto owned = TRY(open_repository(m_path));
        git_repository* raw = owned.get();
        return OpenedRepository{std::move(owned), raw};
    }
    // A kept handle holds the index it read last; another program may have written it since,
    // and an operation must start from what is on disk, or it would write back an old index.
    git_index* index = nullptr;
    if (int rc = git_repository_index(&index, m_open); rc < 0)
        return git_error_for(rc);
    int const rc = git_index_read(index, 0);
    git_index_free(index);
    if (rc < 0)
        return git_error_for(rc);
    return OpenedRepository{nullptr, m_open};
}

} // namespace git_client
