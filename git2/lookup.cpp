/*
 * Wraps libgit2 calls that return a new object through an out-parameter, mostly through
 * git_out_handle, so each result arrives as an owning handle or as libgit2's error for the failed
 * call. Calls that git_out_handle cannot express, those with two out-parameters or a git_buf,
 * check the return code themselves with git_error_for. None of them adds context of its own;
 * callers do that.
 */
#include "git2/lookup.h"

#include "git2/remote_config.h"

namespace git_client {

Result<RepositoryPtr> repository_open(std::string const& path, unsigned flags)
{
    // The null ceiling directories leave the upward search unbounded unless `flags` forbids it.
    return git_out_handle<RepositoryPtr>(git_repository_open_ext, path.c_str(), flags, nullptr);
}

Result<IndexPtr> repository_index(git_repository* repo)
{
    return git_out_handle<IndexPtr>(git_repository_index, repo);
}

Result<OdbPtr> repository_odb(git_repository* repo)
{
    return git_out_handle<OdbPtr>(git_repository_odb, repo);
}

Result<ConfigPtr> repository_config(git_repository* repo)
{
    return git_out_handle<ConfigPtr>(git_repository_config, repo);
}

Result<ConfigPtr> repository_config_snapshot(git_repository* repo)
{
    return git_out_handle<ConfigPtr>(git_repository_config_snapshot, repo);
}

Result<std::vector<std::string>> search_path_folders(git_config_level_t level)
{
    GitBuf list;
    // GitBuf frees the list libgit2 writes into it when it leaves scope, on the error path too.
    if (int rc = git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, list.get()); rc < 0)
        return git_error_for(rc);
    // The folders are separated by GIT_PATH_LIST_SEPARATOR, ':' on this platform.
    std::vector<std::string> folders;
    std::string_view rest = list.view();
    while (!rest.empty()) {
        size_t const colon = rest.find(':');
        // Each segment up to the next colon becomes a folder, and an empty one is skipped:
        // "/etc::/usr/share:" gives "/etc" and "/usr/share".
        if (colon != 0)
            folders.emplace_back(rest.substr(0, colon));
        // With no colon left, substr(0, npos) above took the rest, and the empty view ends the
        // loop; a trailing colon also leaves an empty view.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

Result<ReferencePtr> repository_head(git_repository* repo)
{
    return git_out_handle<ReferencePtr>(git_repository_head, repo);
}

Result<ReferencePtr> lookup_reference(git_repository* repo, std::string const& name)
{
    // git_reference_lookup wants a full name such as "refs/heads/main"; short names are not
    // resolved here.
    return git_out_handle<ReferencePtr>(git_reference_lookup, repo, name.c_str());
}

Result<ReferencePtr> lookup_branch(git_repository* repo, std::string const& name, git_branch_t type)
{
    // Here `name` is a short branch name, and `type` chooses local or remote-tracking branches.
    return git_out_handle<ReferencePtr>(git_branch_lookup, repo, name.c_str(), type);
}

Result<ReferencePtr> branch_upstream(git_reference const* branch)
{
    git_repository* repo = git_reference_owner(branch);
    // A snapshot gives a fixed, read-only view of the configuration for the name lookup that
    // follows.
    auto config = TRY(repository_config_snapshot(repo));
    auto name = TRY(branch_upstream_name(config.get(), git_reference_name(branch)));
    // The name found in the configuration is looked up as a reference; a missing reference gives
    // libgit2's not-found error unchanged.
    return lookup_reference(repo, name);
}

Result<ReferencePtr> create_reference(git_repository* repo, char const* name, git_oid const& id,
                                      bool force, char const* log_message)
{
    // libgit2 takes the force flag as an int.
    return git_out_handle<ReferencePtr>(git_reference_create, repo, name, &id, force ? 1 : 0,
                                        log_message);
}

Result<ReflogPtr> read_reflog(git_repository* repo, char const* name)
{
    return git_out_handle<ReflogPtr>(git_reflog_read, repo, name);
}

Result<RemotePtr> lookup_remote(git_repository* repo, std::string const& name)
{
    return git_out_handle<RemotePtr>(git_remote_lookup, repo, name.c_str());
}

Result<ObjectPtr> lookup_object(git_repository* repo, git_oid const& id, git_object_t type)
{
    return git_out_handle<ObjectPtr>(git_object_lookup, repo, &id, type);
}

Result<CommitPtr> lookup_commit(git_repository* repo, git_oid const& id)
{
    return git_out_handle<CommitPtr>(git_commit_lookup, repo, &id);
}

Result<TreePtr> lookup_tree(git_repository* repo, git_oid const& id)
{
    return git_out_handle<TreePtr>(git_tree_lookup, repo, &id);
}

Result<BlobPtr> lookup_blob(git_repository* repo, git_oid const& id)
{
    return git_out_handle<BlobPtr>(git_blob_lookup, repo, &id);
}

Result<ObjectPtr> revparse_single(git_repository* repo, std::string const& spec)
{
    return git_out_handle<ObjectPtr>(git_revparse_single, repo, spec.c_str());
}

Result<ParsedRevision> revparse_ext(git_repository* repo, std::string const& spec)
{
    // Two handles come back at once, so this one call cannot go through git_out_handle.
    git_object* object = nullptr;
    git_reference* reference = nullptr;
    if (int rc = git_revparse_ext(&object, &reference, repo, spec.c_str()); rc < 0)
        return git_error_for(rc);
    // Both handles are owned from here; the reference stays null when the revision went through
    // none.
    return ParsedRevision{ObjectPtr(object), ReferencePtr(reference)};
}

Result<CommitPtr> peel_to_commit(git_object const* object)
{
    // git_object_peel hands back a git_object, so it is owned as ObjectPtr first and rewrapped
    // below.
    auto peeled = TRY(git_out_handle<ObjectPtr>(git_object_peel, object, GIT_OBJECT_COMMIT));
    // The peeled object is a commit: git_commit is a git_object underneath.
    return CommitPtr(reinterpret_cast<git_commit*>(peeled.release()));
}

Result<CommitPtr> peel_reference_to_commit(git_reference const* reference)
{
    auto peeled = TRY(git_out_handle<ObjectPtr>(git_reference_peel, reference, GIT_OBJECT_COMMIT));
    // As in peel_to_commit, the object peeled to GIT_OBJECT_COMMIT is a commit and is rewrapped so
    // it is freed as one.
    return CommitPtr(reinterpret_cast<git_commit*>(peeled.release()));
}

Result<TreePtr> commit_tree(git_commit const* commit)
{
    return git_out_handle<TreePtr>(git_commit_tree, commit);
}

Result<CommitPtr> commit_parent(git_commit const* commit, unsigned n)
{
    return git_out_handle<CommitPtr>(git_commit_parent, commit, n);
}

Result<TreeEntryPtr> tree_entry_bypath(git_tree const* tree, std::string const& path)
{
    return git_out_handle<TreeEntryPtr>(git_tree_entry_bypath, tree, path.c_str());
}

Result<SignaturePtr> default_signature(git_repository* repo)
{
    return git_out_handle<SignaturePtr>(git_signature_default, repo);
}

Result<SignaturePtr> signature_now(char const* name, char const* email)
{
    return git_out_handle<SignaturePtr>(git_signature_now, name, email);
}

Result<ConfigPtr> config_snapshot(git_config* config)
{
    return git_out_handle<ConfigPtr>(git_config_snapshot, config);
}

Result<ConfigEntryPtr> config_entry(git_config const* config, char const* name)
{
    return git_out_handle<ConfigEntryPtr>(git_config_get_entry, config, name);
}

Result<DiffPtr> diff_index_to_workdir(git_repository* repo, git_index* index,
                                      git_diff_options const* options)
{
    return git_out_handle<DiffPtr>(git_diff_index_to_workdir, repo, index, options);
}

Result<DiffPtr> diff_tree_to_index(git_repository* repo, git_tree* tree, git_index* index,
                                   git_diff_options const* options)
{
    return git_out_handle<DiffPtr>(git_diff_tree_to_index, repo, tree, index, options);
}

Result<PatchPtr> patch_from_diff(git_diff* diff, size_t index)
{
    return git_out_handle<PatchPtr>(git_patch_from_diff, diff, index);
}

Result<AnnotatedCommitPtr> lookup_annotated_commit(git_repository* repo, git_oid const& id)
{
    return git_out_handle<AnnotatedCommitPtr>(git_annotated_commit_lookup, repo, &id);
}

Result<FilterListPtr> load_filter_list(git_repository* repo, std::string const& path,
                                       git_filter_mode_t mode, uint32_t flags)
{
    // No blob is passed, so the filters are chosen from `path` and the repository's attributes.
    return git_out_handle<FilterListPtr>(git_filter_list_load, repo, nullptr, path.c_str(), mode,
                                         flags);
}

} // namespace git_client
