/*
 * Classifies a working-tree path with lstat, rejecting pipes, sockets and devices by their type
 * before anything opens them. The error names the kind of file that was found.
 */
#include "git/work_tree_file.h"

#include "git/repository.h"

#include <cerrno>
#include <sys/stat.h>

namespace git_client {

namespace {

char const* kind_of(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    // Any other non-regular type gets this generic phrase.
    return "not a regular file";
}

} // namespace

Result<void> ensure_plain_work_tree_file(git_repository* repo, std::string const& path)
{
    char const* workdir = git_repository_workdir(repo);
    if (!workdir)
        return {};
    struct stat st;
    // lstat: a symbolic link is judged as the link, never by what it points at.
    if (::lstat((std::string(workdir) + path).c_str(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
        return {};
    return Error::own(display_path(path) + " is " + kind_of(st.st_mode) +
                          ": only regular files and symbolic links can be staged or restored",
                      WorkTreeFileError::NotAFile);
}

} // namespace git_client
