#pragma once

#include "git2/git2.h"

#include <string>
#include <vector>

namespace git_client {

// libgit2 calls that hand back a new object through an out-parameter, as owned handles.
// Each returns libgit2's error for the failing call (git_error_for) and nothing else: the
// caller adds the context of its step.

// Calls `function(&out, args...)` and owns `out`, or returns libgit2's error.
template<typename Handle, typename... Params, typename... Args>
Result<Handle> git_out_handle(int (*function)(typename Handle::pointer*, Params...), Args&&... args)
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

// Opens the repository at `path` with git_repository_open_ext's `flags`, nothing more.
[[nodiscard]] Result<RepositoryPtr> repository_open(std::string const& path, unsigned flags);
[[nodiscard]] Result<IndexPtr> repository_index(git_repository* repo);
[[nodiscard]] Result<OdbPtr> repository_odb(git_repository* repo);
[[nodiscard]] Result<ConfigPtr> repository_config(git_repository* repo);
// A read-only copy of the repository's configuration as it is now.
[[nodiscard]] Result<ConfigPtr> repository_config_snapshot(git_repository* repo);
// The folders libgit2 searches for the configuration and attribute files of `level`.
[[nodiscard]] Result<std::vector<std::string>> search_path_folders(git_config_level_t level);
// The reference HEAD points at (or HEAD itself when detached).
[[nodiscard]] Result<ReferencePtr> repository_head(git_repository* repo);
[[nodiscard]] Result<ReferencePtr> lookup_reference(git_repository* repo, std::string const& name);
[[nodiscard]] Result<ReferencePtr> lookup_branch(git_repository* repo, std::string const& name,
                                                 git_branch_t type);
// The upstream reference of a local branch, as git_branch_upstream finds it but without its
// leaking remote lookup (see branch_upstream_name). Fails with GIT_ENOTFOUND when the branch
// has none or it does not exist.
[[nodiscard]] Result<ReferencePtr> branch_upstream(git_reference const* branch);
// Points `name` at `id` (replacing it when `force`), logging `log_message` (null: the default).
[[nodiscard]] Result<ReferencePtr> create_reference(git_repository* repo, char const* name,
                                                    git_oid const& id, bool force,
                                                    char const* log_message);
[[nodiscard]] Result<ReflogPtr> read_reflog(git_repository* repo, char const* name);
[[nodiscard]] Result<RemotePtr> lookup_remote(git_repository* repo, std::string const& name);
[[nodiscard]] Result<ObjectPtr> lookup_object(git_repository* repo, git_oid const& id,
                                              git_object_t type);
[[nodiscard]] Result<CommitPtr> lookup_commit(git_repository* repo, git_oid const& id);
[[nodiscard]] Result<TreePtr> lookup_tree(git_repository* repo, git_oid const& id);
[[nodiscard]] Result<BlobPtr> lookup_blob(git_repository* repo, git_oid const& id);
// The object a revision names ("HEAD", "main~2", "refs/tags/v1", …).
[[nodiscard]] Result<ObjectPtr> revparse_single(git_repository* repo, std::string const& spec);
// The object a revision names and the reference it went through (null when it named none).
struct ParsedRevision {
    ObjectPtr object;
    ReferencePtr reference;
};
[[nodiscard]] Result<ParsedRevision> revparse_ext(git_repository* repo, std::string const& spec);
// `object` peeled until it is a commit (a tag to its commit, a commit to itself).
[[nodiscard]] Result<CommitPtr> peel_to_commit(git_object const* object);
// The commit a reference leads to, through symbolic references and tags.
[[nodiscard]] Result<CommitPtr> peel_reference_to_commit(git_reference const* reference);
[[nodiscard]] Result<TreePtr> commit_tree(git_commit const* commit);
// The `n`-th parent of `commit` (0: the first).
[[nodiscard]] Result<CommitPtr> commit_parent(git_commit const* commit, unsigned n);
// The entry at `path` below `tree`, through its subtrees; libgit2's not-found error when none.
[[nodiscard]] Result<TreeEntryPtr> tree_entry_bypath(git_tree const* tree, std::string const& path);
// The signature of the configured user.name and user.email at the current time.
[[nodiscard]] Result<SignaturePtr> default_signature(git_repository* repo);
// A signature of `name` and `email` at the current time.
[[nodiscard]] Result<SignaturePtr> signature_now(char const* name, char const* email);
// A read-only copy of `config` that later changes to it do not reach.
[[nodiscard]] Result<ConfigPtr> config_snapshot(git_config* config);
// The entry of `name` in `config`; libgit2's not-found error when it has none.
[[nodiscard]] Result<ConfigEntryPtr> config_entry(git_config const* config, char const* name);
[[nodiscard]] Result<DiffPtr> diff_index_to_workdir(git_repository* repo, git_index* index,
                                                    git_diff_options const* options);
[[nodiscard]] Result<DiffPtr> diff_tree_to_index(git_repository* repo, git_tree* tree,
                                                 git_index* index, git_diff_options const* options);
[[nodiscard]] Result<PatchPtr> patch_from_diff(git_diff* diff, size_t index);
[[nodiscard]] Result<AnnotatedCommitPtr> lookup_annotated_commit(git_repository* repo,
                                                                 git_oid const& id);
// The filters that turn `path`'s content from the index into its working tree form (`mode`
// GIT_FILTER_TO_WORKTREE) or back; a null handle when no filter applies.
[[nodiscard]] Result<FilterListPtr> load_filter_list(git_repository* repo, std::string const& path,
                                                     git_filter_mode_t mode, uint32_t flags);

} // namespace git_client
