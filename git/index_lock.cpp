#include "git/index_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace git_client {

namespace {

constexpr ErrorCode index_locked_kind{ErrorDomain::Git, GIT_ELOCKED, GIT_ERROR_INDEX};

// libgit2 tells a held index lock by this kind; a held lock of a reference has another class.
bool is_index_locked(Error const& error)
{
    auto const& code = error.code();
    return code && code->domain == ErrorDomain::Git && code->value == GIT_ELOCKED &&
           code->git_class == GIT_ERROR_INDEX;
}

} // namespace

std::string index_lock_path(git_repository* repo)
{
    std::string dir = git_repository_path(repo);
    while (dir.size() > 1 && dir.ends_with('/'))
        dir.pop_back();
    return dir + "/index.lock";
}

Error index_lock_held(std::string const& lock_path)
{
    // Git cannot tell a crashed holder from a running one either; the advice says when the
    // file is safe to remove.
    return Error(lock_path +
                 " was left by a program that stopped; remove it if no other Git program is "
                 "running")
        .with_code(index_locked_kind);
}

Result<void> check_index_unlocked(git_repository* repo)
{
    std::string const lock = index_lock_path(repo);
    struct stat st;
    if (::lstat(lock.c_str(), &st) != 0)
        return {};
    return index_lock_held(lock);
}

Error explain_index_lock(git_repository* repo, Error error)
{
    // The links above the lock keep their context; the lock's own text is replaced.
    std::vector<Error const*> above;
    Error const* locked = &error;
    while (locked && !is_index_locked(*locked)) {
        above.push_back(locked);
        locked = locked->cause();
    }
    if (!locked || !repo)
        return error;
    Error out = index_lock_held(index_lock_path(repo));
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        Error wrapped((*it)->message(), std::move(out));
        out = (*it)->code() ? std::move(wrapped).with_code(*(*it)->code()) : std::move(wrapped);
    }
    return out;
}

Result<IndexLock> IndexLock::acquire(git_index* index)
{
    char const* index_path = git_index_path(index);
    if (!index_path)
        return Error("the index has no file to lock");
    std::string lock_path = std::string(index_path) + ".lock";
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return index_lock_held(lock_path);
    if (fd < 0)
        return Error::from_errno("cannot lock the index", errno);
    if (::close(fd) != 0) {
        int const error = errno;
        ::unlink(lock_path.c_str());
        return Error::from_errno("cannot lock the index", error);
    }
    return IndexLock(std::move(lock_path));
}

IndexLock::IndexLock(IndexLock&& other) noexcept : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

IndexLock::~IndexLock()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

} // namespace git_client
