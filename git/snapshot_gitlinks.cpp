#include "git/snapshot_gitlinks.h"

#include "base/utf8.h"
#include "diff/highlight.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace git_client {

namespace {

// libgit2 prints ids abbreviated to core.abbrev digits, 7 when it is not set; it refuses
// fewer than 4.
constexpr int default_abbrev = 7;
constexpr int minimum_abbrev = 4;

// A submodule's `ignore` setting, as libgit2 reads it from .gitmodules.
enum class Ignore : uint8_t { None, Untracked, Dirty, All };

// The index-to-working-tree diffs of this file see the submodules through us.
git_diff_options diff_options_without_submodules()
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
    return options;
}

// `submodule.<path>.ignore` from the working tree's .gitmodules, looked up directly. libgit2
// files a submodule's settings under its path here: a section named otherwise is not found
// for it. nullopt for a value libgit2 refuses (its diff then fails as a whole).
std::optional<Ignore> configured_ignore(git_config* gitmodules, std::string const& path)
{
    if (!gitmodules)
        return Ignore::None;
    auto found = git_out_handle<ConfigEntryPtr>(git_config_get_entry, gitmodules,
                                                ("submodule." + path + ".ignore").c_str());
    if (found.is_error()) {
        auto code = found.error().find_code(ErrorDomain::Git);
        if (code && code->value == GIT_ENOTFOUND)
            return Ignore::None;
        return std::nullopt;
    }
    char const* value = found.value()->value;
    struct Named {
        char const* name;
        Ignore ignore;
    };
    for (Named const named : {Named{"none", Ignore::None}, Named{"untracked", Ignore::Untracked},
                              Named{"dirty", Ignore::Dirty}, Named{"all", Ignore::All}}) {
        if (value && ::strcasecmp(value, named.name) == 0)
            return named.ignore;
    }
    // A key without a value reads as true.
    int flag = 0;
    if (git_config_parse_bool(&flag, value) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return flag ? Ignore::All : Ignore::None;
}

// The working tree's .gitmodules, or null when there is none.
std::optional<ConfigPtr> open_gitmodules(std::string const& workdir)
{
    std::string const file = workdir + ".gitmodules";
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return ConfigPtr();
    auto opened = git_out_handle<ConfigPtr>(git_config_open_ondisk, file.c_str());
    if (opened.is_error())
        return std::nullopt;
    return opened.release_value();
}

// core.abbrev; nullopt when it holds what only libgit2 knows how to read.
std::optional<int> configured_abbrev(git_repository* repository)
{
    auto config = repository_config_snapshot(repository);
    if (config.is_error())
        return std::nullopt;
    int32_t value = 0;
    int const got = git_config_get_int32(&value, config.value().get(), "core.abbrev");
    if (got == GIT_ENOTFOUND) {
        git_error_clear();
        return default_abbrev;
    }
    if (got < 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (value < minimum_abbrev || value > GIT_OID_HEXSZ)
        return std::nullopt;
    return value;
}

// Whether libgit2 prints `path` as it is in a patch header.
bool needs_no_quoting(std::string_view path)
{
    return std::all_of(path.begin(), path.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte > ' ' && byte < 0x7f && c != '"' && c != '\\';
    });
}

bool is_candidate(std::string_view path, std::vector<std::string> const* candidates)
{
    if (!candidates)
        return true;
    return std::any_of(candidates->begin(), candidates->end(), [&](std::string const& candidate) {
        if (candidate == path)
            return true;
        return candidate.ends_with('/') && path.starts_with(candidate);
    });
}

std::optional<bool> has_changes(git_repository* repository, bool untracked);

// The change of the submodule at `entry`, none when libgit2 would call it unmodified;
// nullopt when libgit2 must judge it.
std::optional<std::optional<GitlinkChange>>
gitlink_change(std::string const& workdir, git_config* gitmodules, git_index_entry const& entry)
{
    std::optional<GitlinkChange> unchanged;
    std::string const path = entry.path;
    std::string const full = workdir + path;
    // Gone or no longer a directory: libgit2's diff says so without its submodule code.
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return unchanged;
    auto const ignore = configured_ignore(gitmodules, path);
    if (!ignore || !needs_no_quoting(path))
        return std::nullopt;
    if (*ignore == Ignore::All)
        return unchanged;
    // Not checked out (an empty directory): uninitialised, which is no change.
    std::string const dot_git = full + "/.git";
    if (::access(dot_git.c_str(), F_OK) != 0)
        return unchanged;

    unsigned const flags = GIT_REPOSITORY_OPEN_NO_SEARCH |
                           (*ignore == Ignore::Dirty ? unsigned(GIT_REPOSITORY_OPEN_BARE) : 0u);
    auto submodule = git_out_handle<RepositoryPtr>(git_repository_open_ext, dot_git.c_str(), flags,
                                                   workdir.c_str());
    if (submodule.is_error())
        return std::nullopt;
    GitlinkChange change;
    change.path = path;
    change.index_id = entry.id;
    if (git_reference_name_to_id(&change.workdir_id, submodule.value().get(), "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (*ignore != Ignore::Dirty) {
        auto dirty = has_changes(submodule.value().get(), *ignore == Ignore::None);
        if (!dirty)
            return std::nullopt;
        change.dirty = *dirty;
    }
    if (!change.dirty && git_oid_equal(&change.index_id, &change.workdir_id))
        return unchanged;
    return std::optional<GitlinkChange>(std::move(change));
}

// Whether the repository of a submodule has staged or unstaged changes (or, with `untracked`,
// untracked files), as libgit2 decides whether a submodule is dirty. nullopt when a
// submodule inside it needs libgit2's judgement.
std::optional<bool> has_changes(git_repository* repository, bool untracked)
{
    auto opened_index = repository_index(repository);
    if (opened_index.is_error())
        return std::nullopt;
    git_index* index = opened_index.value().get();
    git_diff_options options = diff_options_without_submodules();
    if (untracked)
        options.flags |= GIT_DIFF_INCLUDE_UNTRACKED;

    // An unborn HEAD has nothing staged against it.
    if (auto head = repository_head(repository); head.is_ok()) {
        auto tree =
            git_out_handle<ObjectPtr>(git_reference_peel, head.value().get(), GIT_OBJECT_TREE);
        if (tree.is_ok()) {
            auto staged = git_out_handle<DiffPtr>(git_diff_tree_to_index, repository,
                                                  reinterpret_cast<git_tree*>(tree.value().get()),
                                                  index, &options);
            if (staged.is_ok() && git_diff_num_deltas(staged.value().get()) > 0)
                return true;
        }
    }
    auto unstaged = git_out_handle<DiffPtr>(git_diff_index_to_workdir, repository, index, &options);
    if (unstaged.is_ok() && git_diff_num_deltas(unstaged.value().get()) > 0)
        return true;
    auto inner = changed_gitlinks(repository, index, nullptr);
    if (!inner)
        return std::nullopt;
    return !inner->empty();
}

std::string hex_of(git_oid const& id, int digits)
{
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, static_cast<size_t>(digits) + 1, &id);
    return text;
}

// The patch libgit2 prints for a changed submodule.
std::string patch_text(GitlinkChange const& change, int abbrev)
{
    std::string const& path = change.path;
    return "diff --git a/" + path + " b/" + path + "\n" + "index " +
           hex_of(change.index_id, abbrev) + ".." + hex_of(change.workdir_id, abbrev) +
           " 160000\n" + "--- a/" + path + "\n" + "+++ b/" + path + "\n" + "@@ -1 +1 @@\n" +
           "-Subproject commit " + hex_of(change.index_id, GIT_OID_HEXSZ) + "\n" +
           "+Subproject commit " + hex_of(change.workdir_id, GIT_OID_HEXSZ) +
           (change.dirty ? "-dirty" : "") + "\n";
}

} // namespace

std::optional<std::vector<GitlinkChange>>
changed_gitlinks(git_repository* repository, git_index* index,
                 std::vector<std::string> const* candidates)
{
    std::vector<GitlinkChange> changes;
    char const* workdir = git_repository_workdir(repository);
    if (!workdir)
        return changes;
    std::optional<ConfigPtr> gitmodules;
    std::optional<int> abbrev;
    size_t const count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || !entry->path || entry->mode != GIT_FILEMODE_COMMIT ||
            GIT_INDEX_ENTRY_STAGE(entry) != 0 || !is_candidate(entry->path, candidates))
            continue;
        // Entries marked unchanged, or outside a sparse checkout, are not compared.
        if ((entry->flags & GIT_INDEX_ENTRY_VALID) ||
            (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE))
            continue;
        if (!gitmodules) {
            gitmodules = open_gitmodules(workdir);
            if (!gitmodules)
                return std::nullopt;
        }
        auto change = gitlink_change(workdir, gitmodules->get(), *entry);
        if (!change)
            return std::nullopt;
        if (!*change)
            continue;
        if (!abbrev) {
            abbrev = configured_abbrev(repository);
            if (!abbrev)
                return std::nullopt;
        }
        (*change)->patch_text = patch_text(**change, *abbrev);
        changes.push_back(std::move(**change));
    }
    return changes;
}

git_diff_delta gitlink_delta(GitlinkChange const& change)
{
    git_diff_delta delta{};
    delta.status = GIT_DELTA_MODIFIED;
    delta.nfiles = 2;
    delta.old_file.id = change.index_id;
    delta.old_file.path = change.path.c_str();
    delta.old_file.mode = GIT_FILEMODE_COMMIT;
    delta.old_file.flags = GIT_DIFF_FLAG_VALID_ID;
    delta.new_file.id = change.workdir_id;
    delta.new_file.path = change.path.c_str();
    delta.new_file.mode = GIT_FILEMODE_COMMIT;
    delta.new_file.flags = GIT_DIFF_FLAG_VALID_ID;
    return delta;
}

FileDiff gitlink_file_diff(GitlinkChange const& change)
{
    std::string const path = to_utf8_lossy(change.path);
    FileDiff file_diff = parse_file_diff(path, language_for_path(path), change.patch_text);
    file_diff.raw_path = change.path;
    return file_diff;
}

} // namespace git_client
