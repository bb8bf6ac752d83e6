/*
 * Saves the index's and working tree's changes as a stash and applies a stash back. Each call
 * opens the repository, refuses an index that is locked, and prepares the index before libgit2
 * writes it.
 */
#include "git/stash_ops.h"

#include "base/text.h"
#include "git/index_writer.h"
#include "git/local_op_helpers.h"
#include "git/repository.h"
#include "git2/lookup.h"

namespace git_client {

Result<std::string> stash_save(RepositoryRef repo_path, std::string_view message)
{
    auto repo = TRY(repo_path.open());
    auto signature = TRY(
        with_context("no identity — set user.name and user.email", default_signature(repo.get())));

    // A message that is_blank accepts becomes "WIP"; any other message keeps its own text.
    std::string const stash_message = is_blank(message) ? std::string("WIP") : text(message);
    TRY(ensure_index_unlocked(repo.get(), "git stash push"));
    TRY(with_context("git stash push", prepare_index_for_libgit2_write(repo.get())));
    git_oid stash_id;
    int rc = git_stash_save(&stash_id, repo.get(), signature.get(), stash_message.c_str(),
                            GIT_STASH_DEFAULT);
    if (rc < 0)
        return git_context_error("git stash push", rc);
    return short_id(stash_id);
}

Result<void> stash_apply(RepositoryRef repo_path, size_t index)
{
    auto repo = TRY(repo_path.open());
    // Index 2 gives "git stash apply stash@{2}", the one label used for the lock check, the
    // preparation and any libgit2 error.
    std::string const context = "git stash apply stash@{" + std::to_string(index) + "}";
    TRY(ensure_index_unlocked(repo.get(), context));
    TRY(with_context(context, prepare_index_for_libgit2_write(repo.get())));
    git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
    if (int rc = git_stash_apply(repo.get(), index, &options); rc < 0)
        return git_context_error(context, rc);
    return {};
}

} // namespace git_client
