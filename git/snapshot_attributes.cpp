/*
 * Decides whether anything besides a file's two contents could change how libgit2 compares or
 * prints it, by checking tracked and working-tree names for ".gitattributes", both info/attributes
 * files, libgit2's XDG and system folders, and four config keys. Every doubtful case leans toward
 * "might apply": an unreadable search path, config or index entry makes attributes_cannot_apply
 * return false.
 */
#include "git/snapshot_attributes.h"

#include "git2/git2.h"
#include "git2/lookup.h"

#include <cerrno>
#include <git2/config.h>
#include <git2/index.h>
#include <git2/repository.h>
#include <string_view>
#include <sys/stat.h>

namespace git_client {

namespace {

constexpr std::string_view attributes_file_name = ".gitattributes";

// True unless `path` surely does not exist (any other failure counts as existing).
bool may_exist(std::string const& path)
{
    struct stat info {};
    // A stat that fails for another reason, such as EACCES, counts as existing.
    return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// True when one of libgit2's search folders for `level` holds `file`.
bool search_path_has(git_config_level_t level, std::string_view file)
{
    auto folders = search_path_folders(level);
    if (folders.is_error()) {
        // A search path that cannot be listed counts as holding the file, after libgit2's error is
        // cleared.
        git_error_clear();
        return true;
    }
    for (auto const& folder : folders.value()) {
        if (may_exist(folder + "/" + std::string(file)))
            return true;
    }
    return false;
}

bool config_sets_any(git_repository* repository)
{
    auto opened = repository_config(repository);
    if (opened.is_error())
        return true;
    for (char const* key : {"core.attributesfile", "core.autocrlf", "core.eol", "core.abbrev"}) {
        git_config_entry* raw = nullptr;
        int const rc = git_config_get_entry(&raw, opened.value().get(), key);
        ConfigEntryPtr entry(raw);
        // Only GIT_ENOTFOUND moves on to the next key; a set key or a read error both return true.
        if (rc == GIT_ENOTFOUND) {
            git_error_clear();
            continue;
        }
        if (rc < 0)
            git_error_clear();
        return true;
    }
    return false;
}

} // namespace

bool names_attributes_file(std::string_view path)
{
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (!path.ends_with(attributes_file_name))
        return false;
    // "docs/.gitattributes/" loses its slash and has '/' before the name, so true;
    // "my.gitattributes" has 'y' there, so false.
    return path.size() == attributes_file_name.size() ||
           path[path.size() - attributes_file_name.size() - 1] == '/';
}

bool attributes_cannot_apply(git_repository* repository, git_index* index,
                             std::vector<std::string> const& worktree_names)
{
    for (auto const& name : worktree_names) {
        if (names_attributes_file(name))
            return false;
    }
    size_t const count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || !entry->path || names_attributes_file(entry->path))
            return false;
    }
    char const* common = git_repository_commondir(repository);
    char const* own = git_repository_path(repository);
    // The paths are joined without a separator, so they must end in "/"; a linked worktree has its
    // own directory and a common one, hence both.
    if (!common || !own || may_exist(std::string(common) + "info/attributes") ||
        may_exist(std::string(own) + "info/attributes"))
        return false;
    if (search_path_has(GIT_CONFIG_LEVEL_XDG, "attributes") ||
        search_path_has(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"))
        return false;
    return !config_sets_any(repository);
}

} // namespace git_client
