#include "git/commit_ops.h"

#include "base/text.h"
#include "git/local_op_helpers.h"
#include "git/repository.h"
#include "git2/lookup.h"
#include "git2/loose_objects.h"

namespace git_client {

namespace {

// What a commit needs besides the index, read before anything is written.
struct CommitInputs {
    SignaturePtr signature;
    std::optional<CommitPtr> parent;
};

// The committer identity and HEAD's commit (none on an unborn branch). A HEAD that does not
// resolve fails as "create commit" with the reason as its cause.
Result<CommitInputs> read_commit_inputs(git_repository* repo)
{
    auto signature = TRY(with_context("no committer identity — set user.name and user.email",
                                      default_signature(repo)));
    auto parent = TRY(with_context("create commit", head_commit(repo)));
    return CommitInputs{std::move(signature), std::move(parent)};
}

int check_tree_entry(char const*, git_tree_entry const* entry, void* payload) noexcept
{
    auto& walk = *static_cast<std::pair<git_repository*, std::optional<Error>>*>(payload);
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
        return 0;
    auto checked = check_loose_object(walk.first, *git_tree_entry_id(entry));
    if (checked.is_ok())
        return 0;
    walk.second = checked.release_error();
    return -1;
}

// Reads every tree of `commit` (libgit2 reads each through the checked loose reader) and
// checks every loose blob it names, so that a commit on top of it never builds on damaged
// objects. Packed blobs are not inflated: their packs carry checksums of their own.
Result<void> check_commit_readable(git_repository* repo, git_commit const* commit)
{
    auto tree = TRY(commit_tree(commit));
    std::pair<git_repository*, std::optional<Error>> walk{repo, std::nullopt};
    int rc = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, check_tree_entry, &walk);
    if (walk.second)
        return *walk.second;
    if (rc < 0)
        return git_error_for(rc);
    return {};
}

} // namespace

Result<void> check_commit_ready(RepositoryRef repo_path, std::string_view message)
{
    if (is_blank(message))
        return Error("empty commit message");
    auto repo = TRY(repo_path.open());
    auto inputs = TRY(read_commit_inputs(repo.get()));
    if (inputs.parent)
        TRY(with_context("create commit", check_commit_readable(repo.get(), inputs.parent->get())));
    return {};
}

Result<std::string> commit(RepositoryRef repo_path, std::string_view message)
{
    if (is_blank(message))
        return Error("empty commit message");
    auto repo = TRY(repo_path.open());
    auto inputs = TRY(read_commit_inputs(repo.get()));

    auto index = TRY(repository_index(repo.get()));
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0)
        return git_context_error("write index tree", rc);
    auto tree = TRY(with_context("write index tree", lookup_tree(repo.get(), tree_id)));

    git_commit const* parents[1] = {inputs.parent ? inputs.parent->get() : nullptr};
    size_t parent_count = inputs.parent ? 1 : 0;
    SignaturePtr const& signature = inputs.signature;

    std::string const message_text = text(message);
    git_oid commit_id;
    int rc = git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(),
                               nullptr, message_text.c_str(), tree.get(), parent_count, parents);
    if (rc < 0)
        return git_context_error("create commit", rc);
    return short_id(commit_id);
}

} // namespace git_client
