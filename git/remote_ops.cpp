#include "git/remote_ops.h"

#include "base/utf8.h"
#include "git/index_writer.h"
#include "git/repository.h"
#include "git2/git2.h"
#include "git2/lookup.h"
#include "transport/remote_credentials.h"
#include "transport/transport.h"

#include <vector>

namespace git_client {

namespace {

// What libgit2's callbacks need during one fetch or push. libgit2 hands every callback the
// same payload, so the credential state and the push report live in one object, which must
// stay where it is while libgit2 holds its address.
class OperationCallbacks {
  public:
    enum class Report : uint8_t {
        None = 0,
        PushStatus = 1,
    };

    OperationCallbacks(git_config* config, Report report) : m_credentials(config)
    {
        m_callbacks.credentials = acquire_credential;
        if (report == Report::PushStatus)
            m_callbacks.push_update_reference = push_status;
        m_callbacks.payload = this;
    }
    OperationCallbacks(OperationCallbacks const&) = delete;
    OperationCallbacks& operator=(OperationCallbacks const&) = delete;

    git_remote_callbacks const& callbacks() const { return m_callbacks; }

    // The first reference the server refused, if any.
    std::optional<Error> const& rejection() const { return m_rejection; }

  private:
    // libgit2's own credential requests; our transports authenticate by themselves.
    static int acquire_credential(git_credential** out, char const* url,
                                  char const* username_from_url, unsigned int allowed,
                                  void* payload) noexcept
    {
        auto* self = static_cast<OperationCallbacks*>(payload);
        return remote_credentials_callback(out, url, username_from_url, allowed,
                                           &self->m_credentials);
    }

    // The server's verdict on each pushed reference: a status text means it was refused.
    static int push_status(char const* refname, char const* status, void* payload) noexcept
    {
        if (!status)
            return 0;
        auto* self = static_cast<OperationCallbacks*>(payload);
        std::string message = "remote rejected " + to_utf8_lossy(refname ? refname : "") + ": " +
                              to_utf8_lossy(status);
        git_error_set_str(GIT_ERROR_NET, message.c_str());
        if (!self->m_rejection)
            self->m_rejection = Error(std::move(message));
        return GIT_EUSER;
    }

    RemoteCredentials m_credentials;
    git_remote_callbacks m_callbacks = GIT_REMOTE_CALLBACKS_INIT;
    std::optional<Error> m_rejection;
};

// Runs libgit2's network call `run` with our transports registered and this thread's transport
// context holding the repository's configuration. Returns libgit2's error, or the stored
// registration failure without touching the network.
template<typename Run> Result<void> run_with_transports(git_repository* repo, Run&& run)
{
    // The transports get a configuration handle of their own.
    auto config = TRY(repository_config(repo));
    TRY(register_transports());
    auto guard = TransportContext::enter(config.get());
    if (int rc = run(); rc < 0)
        return git_error_for(rc);
    return {};
}

// HEAD's branch, or the errors the operation names: `no_head` when HEAD does not resolve,
// `not_on_branch` when it is detached.
Result<ReferencePtr> head_branch(git_repository* repo, char const* no_head,
                                 char const* not_on_branch)
{
    auto head = TRY(with_context(no_head, repository_head(repo)));
    if (!git_reference_is_branch(head.get()))
        return Error(not_on_branch);
    return head;
}

Result<std::string> branch_name(git_reference* branch)
{
    char const* name = nullptr;
    if (int rc = git_branch_name(&name, branch); rc < 0)
        return git_error_for(rc);
    return std::string(name);
}

// Moves the current branch `name` to `target`, updating the working tree first. A safe
// checkout stops before overwriting a local change, and then the branch stays where it was.
Result<void> fast_forward(git_repository* repo, std::string const& name, git_oid const& target)
{
    auto branch = TRY(lookup_reference(repo, "refs/heads/" + name));
    auto object = TRY(lookup_object(repo, target, GIT_OBJECT_ANY));

    TRY(with_context("cannot pull over local changes", prepare_index_for_libgit2_write(repo)));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo, object.get(), &options); rc < 0)
        return git_context_error("cannot pull over local changes", rc);

    TRY(git_out_handle<ReferencePtr>(git_reference_set_target, branch.get(), &target,
                                     "pull: fast-forward"));
    return {};
}

} // namespace

Result<std::string> choose_remote(git_repository* repo, std::optional<std::string_view> requested)
{
    std::vector<std::string> names;
    for (auto& name : TRY(list_remote_names(repo))) {
        if (is_valid_utf8(name))
            names.push_back(std::move(name));
    }

    auto has = [&](std::string_view wanted) {
        for (auto const& name : names) {
            if (name == wanted)
                return true;
        }
        return false;
    };
    if (requested) {
        if (has(*requested))
            return std::string(*requested);
        return Error("no remote named " + to_utf8_lossy(*requested));
    }
    if (has("origin"))
        return std::string("origin");
    if (!names.empty())
        return names.front();
    return Error("no remotes configured");
}

namespace {

// The remote an operation works with, and the configuration its callbacks read.
struct ChosenRemote {
    std::string name;
    RemotePtr remote;
    ConfigPtr config;
};

Result<ChosenRemote> open_chosen_remote(git_repository* repo,
                                        std::optional<std::string_view> requested)
{
    auto name = TRY(choose_remote(repo, requested));
    auto remote = TRY(lookup_remote(repo, name));
    auto config = TRY(repository_config(repo));
    return ChosenRemote{std::move(name), std::move(remote), std::move(config)};
}

} // namespace

Result<std::string> fetch(std::string_view repo_path, std::optional<std::string_view> requested)
{
    auto repo = TRY(open_repository(repo_path));
    auto [remote_name, remote, config] = TRY(open_chosen_remote(repo.get(), requested));
    OperationCallbacks callbacks(config.get(), OperationCallbacks::Report::None);
    // Pruning and tag download stay unspecified so that the repository's configuration decides.
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    options.callbacks = callbacks.callbacks();

    StrArray refspecs;
    if (int rc = git_remote_get_fetch_refspecs(refspecs.get(), remote.get()); rc < 0)
        return git_error_for(rc);

    auto fetched = run_with_transports(repo.get(), [&] {
        return git_remote_fetch(remote.get(), refspecs.get(), &options, nullptr);
    });
    if (fetched.is_error())
        return Error("git fetch " + remote_name, fetched.release_error());
    return remote_name;
}

Result<void> pull(std::string_view repo_path, std::optional<std::string_view> requested)
{
    TRY(fetch(repo_path, requested));

    auto repo = TRY(open_repository(repo_path));
    auto head =
        TRY(head_branch(repo.get(), "no HEAD to pull into", "not on a branch — cannot pull"));
    auto name = TRY(branch_name(head.get()));

    auto branch = TRY(lookup_branch(repo.get(), name, GIT_BRANCH_LOCAL));
    auto upstream = TRY(with_context("branch " + to_utf8_lossy(name) + " has no upstream",
                                     branch_upstream(branch.get())));
    git_oid const* target = git_reference_target(upstream.get());
    if (!target)
        return Error("upstream has no target");

    auto annotated = TRY(lookup_annotated_commit(repo.get(), *target));

    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_merge_preference_t preference = GIT_MERGE_PREFERENCE_NONE;
    git_annotated_commit const* heads[] = {annotated.get()};
    if (int rc = git_merge_analysis(&analysis, &preference, repo.get(), heads, 1); rc < 0)
        return git_error_for(rc);

    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE)
        return {};
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD)
        return fast_forward(repo.get(), name, *target);
    return Error("non-fast-forward: " + to_utf8_lossy(name) + " has diverged from its upstream");
}

Result<void> push(std::string_view repo_path, std::optional<std::string_view> requested)
{
    auto repo = TRY(open_repository(repo_path));
    auto head = TRY(head_branch(repo.get(), "no HEAD to push", "not on a branch — cannot push"));
    auto name = TRY(branch_name(head.get()));
    auto [remote_name, remote, config] = TRY(open_chosen_remote(repo.get(), requested));
    OperationCallbacks callbacks(config.get(), OperationCallbacks::Report::PushStatus);
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks = callbacks.callbacks();
    // Building the pack is most of a push's time; 0 gives the pack builder one thread per CPU.
    options.pb_parallelism = 0;

    // No "+": the server keeps refusing updates that are not fast-forwards.
    std::string refspec = "refs/heads/" + name + ":refs/heads/" + name;
    char* refspec_text = refspec.data();
    git_strarray refspecs = {&refspec_text, 1};

    auto pushed = run_with_transports(
        repo.get(), [&] { return git_remote_push(remote.get(), &refspecs, &options); });
    if (pushed.is_error()) {
        std::string context = "git push " + remote_name + " " + to_utf8_lossy(name);
        if (callbacks.rejection())
            return Error(std::move(context), *callbacks.rejection());
        return Error(std::move(context), pushed.release_error());
    }
    return {};
}

} // namespace git_client
