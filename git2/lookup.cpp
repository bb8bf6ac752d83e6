#include "git2/lookup.h"

#include "git2/remote_config.h"

namespace git_client {

Result<IndexPtr> repository_index(git_repository* repo)
{
    return git_out_handle<IndexPtr>(git_repository_index, repo);
}

Result<ConfigPtr> repository_config(git_repository* repo)
{
    return git_out_handle<ConfigPtr>(git_repository_config, repo);
}

Result<ConfigPtr> repository_config_snapshot(git_repository* repo)
{
    return git_out_handle<ConfigPtr>(git_repository_config_snapshot, repo);
}

Result<ReferencePtr> repository_head(git_repository* repo)
{
    return git_out_handle<ReferencePtr>(git_repository_head, repo);
}

Result<ReferencePtr> lookup_reference(git_repository* repo, std::string const& name)
{
    return git_out_handle<ReferencePtr>(git_reference_lookup, repo, name.c_str());
}

Result<ReferencePtr> lookup_branch(git_repository* repo, std::string const& name,
                                   git_branch_t type)
{
    return git_out_handle<ReferencePtr>(git_branch_lookup, repo, name.c_str(), type);
}

Result<ReferencePtr> branch_upstream(git_reference const* branch)
{
    git_repository* repo = git_reference_owner(branch);
    auto config = TRY(repository_config_snapshot(repo));
    auto name = TRY(branch_upstream_name(config.get(), git_reference_name(branch)));
    return lookup_reference(repo, name);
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

Result<ObjectPtr> revparse_single(git_repository* repo, std::string const& spec)
{
    return git_out_handle<ObjectPtr>(git_revparse_single, repo, spec.c_str());
}

Result<CommitPtr> peel_to_commit(git_object const* object)
{
    auto peeled = TRY(git_out_handle<ObjectPtr>(git_object_peel, object, GIT_OBJECT_COMMIT));
    // The peeled object is a commit: git_commit is a git_object underneath.
    return CommitPtr(reinterpret_cast<git_commit*>(peeled.release()));
}

Result<CommitPtr> peel_reference_to_commit(git_reference const* reference)
{
    auto peeled =
        TRY(git_out_handle<ObjectPtr>(git_reference_peel, reference, GIT_OBJECT_COMMIT));
    return CommitPtr(reinterpret_cast<git_commit*>(peeled.release()));
}

Result<TreePtr> commit_tree(git_commit const* commit)
{
    return git_out_handle<TreePtr>(git_commit_tree, commit);
}

Result<SignaturePtr> default_signature(git_repository* repo)
{
    return git_out_handle<SignaturePtr>(git_signature_default, repo);
}

Result<PatchPtr> patch_from_diff(git_diff* diff, size_t index)
{
    return git_out_handle<PatchPtr>(git_patch_from_diff, diff, index);
}

Result<AnnotatedCommitPtr> lookup_annotated_commit(git_repository* repo, git_oid const& id)
{
    return git_out_handle<AnnotatedCommitPtr>(git_annotated_commit_lookup, repo, &id);
}

} // namespace git_client
