/*
 * Branch operations, each of which opens the repository from a RepositoryRef. create_branch
 * resolves a start point (or HEAD) to a commit, creates a local branch, and can hand off to
 * checkout_revision. checkout_branch passes the user's text straight to checkout_revision.
 * delete_branch removes a local branch unless it is the checked-out one. checkout_revision updates
 * the working tree before it moves HEAD, so a refused checkout leaves HEAD where it was.
 */
#include "git/branch_ops.h"

#include "base/text.h"
#include "base/utf8.h"
#include "git/index_writer.h"
#include "git/local_op_helpers.h"
#include "git/repository.h"
#include "git2/lookup.h"

namespace git_client {

namespace {

// Checks out `revision`; messages name it as the user gave it, `name`.
Result<void> checkout_revision(RepositoryRef repo_path, std::string const& revision,
                               std::string const& name)
{
    auto repo = TRY(repo_path.open());

    // revparse_ext also yields the reference the revision named, if any, which decides below
    // whether HEAD stays attached.
    auto [found, reference] =
        TRY(with_context("no such branch " + name, revparse_ext(repo.get(), revision)));
    // Only a commit can become HEAD: a tree or blob must not reach the working tree first.
    auto peeled = peel_to_commit(found.get());
    if (peeled.is_error())
        return Error("no such branch " + name, peeled.release_error());
    CommitPtr commit = peeled.release_value();

    // Both index steps run before the checkout writes the index.
    TRY(ensure_index_unlocked(repo.get(), "checkout tree for " + name));
    TRY(with_context("checkout tree for " + name, prepare_index_for_libgit2_write(repo.get())));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    // A safe checkout stops rather than overwrite local changes in the working tree.
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo.get(), as_object(commit.get()), &options); rc < 0)
        return git_context_error("checkout tree for " + name, rc);

    // A revision reached through a reference is set as HEAD by its full name. An id or other
    // expression has no reference, so HEAD is detached at the commit.
    if (reference) {
        char const* full_name = git_reference_name(reference.get());
        if (!is_valid_utf8(full_name))
            return Error("branch ref name is not valid UTF-8");
        if (int rc = git_repository_set_head(repo.get(), full_name); rc < 0)
            return git_error_for(rc);
        return {};
    }
    if (int rc = git_repository_set_head_detached(repo.get(), git_commit_id(commit.get())); rc < 0)
        return git_error_for(rc);
    return {};
}

} // namespace

Result<void> create_branch(RepositoryRef repo_path, std::string_view name,
                           std::optional<std::string_view> start_point, CheckOut check_out)
{
    // Blank names are rejected before the repository is opened.
    if (is_blank(name))
        return Error("empty branch name");
    auto repo = TRY(repo_path.open());

    CommitPtr start;
    if (start_point) {
        std::string const revision = text(*start_point);
        std::string const context = "bad start point " + revision;
        auto object = TRY(with_context(context, revparse_single(repo.get(), revision)));
        start = TRY(with_context(context, peel_to_commit(object.get())));
    } else {
        auto head = TRY(with_context("no HEAD to branch from", head_commit(repo.get())));
        // An unborn current branch gives an empty value here rather than an error, so it is
        // reported separately.
        if (!head)
            return Error("no HEAD to branch from", Error("the current branch has no commits yet"));
        start = std::move(*head);
    }

    std::string const branch = text(name);
    // The final 0 makes creation fail when a branch of that name already exists, instead of moving
    // it.
    TRY(with_context("create branch " + branch,
                     git_out_handle<ReferencePtr>(git_branch_create, repo.get(), branch.c_str(),
                                                  start.get(), 0)));
    // Releases this handle before checkout_revision opens the repository again from repo_path.
    repo = {};

    if (check_out == CheckOut::Yes) {
        // The full reference name: a tag or remote-tracking branch with the same short name
        // must not be checked out instead of the branch just created.
        return checkout_revision(repo_path, "refs/heads/" + branch, branch);
    }
    return {};
}

Result<void> checkout_branch(RepositoryRef repo_path, std::string_view name)
{
    // The same text serves both as the revision to resolve and as the name in error messages.
    return checkout_revision(repo_path, text(name), text(name));
}

Result<void> delete_branch(RepositoryRef repo_path, std::string_view name)
{
    auto repo = TRY(repo_path.open());
    std::string const branch = text(name);

    // Compares against HEAD's short name; when HEAD cannot be read, the check is skipped.
    if (auto head = repository_head(repo.get()); head.is_ok()) {
        if (branch == git_reference_shorthand(head.value().get()))
            return Error("cannot delete the checked-out branch " + branch);
    }

    // Only local branches are looked up, so a remote-tracking branch with the same short name is
    // never deleted.
    auto owned_branch = TRY(with_context("no such local branch " + branch,
                                         lookup_branch(repo.get(), branch, GIT_BRANCH_LOCAL)));
    if (int rc = git_branch_delete(owned_branch.get()); rc < 0)
        return git_context_error("delete branch " + branch, rc);
    return {};
}

} // namespace git_client
