#pragma once

#include "git2/git2.h"

#include <string>

namespace git_client {

// libgit2 calls that hand back a new object through an out-parameter, as owned handles.
// Each returns libgit2's error for the failing call (git_error_for) and nothing else: the
// caller adds the context of its step.

// Calls `function(&out, args...)` and owns `out`, or returns libgit2's error.
template<typename Handle, typename... Params, typename... Args>
Result<Handle> git_out_handle(int (*function)(typename Handle::pointer*, Params...),
                              Args&&... args)
{
    typename Handle::pointer raw = nullptr;
    if (int rc = function(&raw, std::forward<Args>(args)...); rc < 0)
        return git_error_for(rc);
    return Handle(raw);
}

// A git_strarray that libgit2 filled, disposed of with it.
class StrArray {
public:
    StrArray() = default;
    StrArray(StrArray const&) = delete;
    StrArray& operator=(StrArray const&) = delete;
    ~StrArray() { git_strarray_dispose(&m_array); }

    git_strarray* get() { return &m_array; }
    git_strarray const* get() const { return &m_array; }
    size_t size() const { return m_array.count; }
    // The i-th string; may be null when libgit2 left it so.
    char const* at(size_t i) const { return m_array.strings[i]; }

private:
    git_strarray m_array = {nullptr, 0};
};

[[nodiscard]] Result<IndexPtr> repository_index(git_repository* repo);
[[nodiscard]] Result<ConfigPtr> repository_config(git_repository* repo);
// A read-only copy of the repository's configuration as it is now.
[[nodiscard]] Result<ConfigPtr> repository_config_snapshot(git_repository* repo);
// The reference HEAD points at (or HEAD itself when detached).
[[nodiscard]] Result<ReferencePtr> repository_head(git_repository* repo);
[[nodiscard]] Result<ReferencePtr> lookup_reference(git_repository* repo, std::string const& name);
[[nodiscard]] Result<ReferencePtr> lookup_branch(git_repository* repo, std::string const& name,
                                                 git_branch_t type);
// The upstream reference of a local branch, as git_branch_upstream finds it but without its
// leaking remote lookup (see branch_upstream_name). Fails with GIT_ENOTFOUND when the branch
// has none or it does not exist.
[[nodiscard]] Result<ReferencePtr> branch_upstream(git_reference const* branch);
[[nodiscard]] Result<RemotePtr> lookup_remote(git_repository* repo, std::string const& name);
[[nodiscard]] Result<ObjectPtr> lookup_object(git_repository* repo, git_oid const& id,
                                              git_object_t type);
[[nodiscard]] Result<CommitPtr> lookup_commit(git_repository* repo, git_oid const& id);
[[nodiscard]] Result<TreePtr> lookup_tree(git_repository* repo, git_oid const& id);
// The object a revision names ("HEAD", "main~2", "refs/tags/v1", …).
[[nodiscard]] Result<ObjectPtr> revparse_single(git_repository* repo, std::string const& spec);
// `object` peeled until it is a commit (a tag to its commit, a commit to itself).
[[nodiscard]] Result<CommitPtr> peel_to_commit(git_object const* object);
// The commit a reference leads to, through symbolic references and tags.
[[nodiscard]] Result<CommitPtr> peel_reference_to_commit(git_reference const* reference);
[[nodiscard]] Result<TreePtr> commit_tree(git_commit const* commit);
// The signature of the configured user.name and user.email at the current time.
[[nodiscard]] Result<SignaturePtr> default_signature(git_repository* repo);
[[nodiscard]] Result<PatchPtr> patch_from_diff(git_diff* diff, size_t index);
[[nodiscard]] Result<AnnotatedCommitPtr> lookup_annotated_commit(git_repository* repo,
                                                                 git_oid const& id);

} // namespace git_client
