#include "git/index_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace git_client {

Result<IndexLock> IndexLock::acquire(git_index* index)
{
    char const* index_path = git_index_path(index);
    if (!index_path)
        return Error("the index has no file to lock");
    std::string lock_path = std::string(index_path) + ".lock";
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return Error("the index is locked; this might be due to a concurrent or crashed process")
            .with_code({ErrorDomain::Git, GIT_ELOCKED, GIT_ERROR_INDEX});
    if (fd < 0)
        return Error::from_errno("cannot lock the index", errno);
    ::close(fd);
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
