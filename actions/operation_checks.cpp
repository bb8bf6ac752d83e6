/*
 * Decides whether an operation may run against the current snapshot, and resolves what it acts on.
 * check_operation visits the variant into one check overload per alternative. That overload looks
 * the named file or commit up in the snapshot and, for line and hunk operations, parses their
 * text; the traits' demonstration refusal applies afterwards. admit_operation and
 * check_dispatched_operation wrap this with the busy-worker refusal, and the dispatched path first
 * filters by kind, decodes the JSON and compares the dispatched type. check_remote_start turns
 * Fetch, Pull and Push into worker requests, which check_operation itself refuses.
 */
#include "actions/operation_checks.h"

#include "actions/payload.h"
#include "diff/line_selection.h"
#include "diff/shown_change.h"

namespace git_client {

namespace {

constexpr char const* remote_needs_lifecycle =
    "remote operations require lifecycle-aware action dispatch";

// For operations that name no file or commit, so both change and commit_index stay empty.
CheckedOperation plain(GitClientOperation operation)
{
    return CheckedOperation{std::move(operation), std::nullopt, std::nullopt};
}

// A file operation whose file was found, once the text it carries (its lines or hunk) reads.
Result<CheckedOperation> on_file(GitClientOperation operation, Result<ChangeSelection> change,
                                 Result<void> text = {})
{
    // The file lookup's error is tested first, so when both fail the user sees only the file
    // message; text defaults to success for whole-file operations.
    if (change.is_error())
        return change.release_error();
    if (text.is_error())
        return text.release_error();
    // commit_index stays empty for every file operation.
    return CheckedOperation{std::move(operation), change.value(), std::nullopt};
}

// The file an operation on the unstaged side acts on: a modified or an untracked one.
Result<ChangeSelection> unstaged_change(RepositorySnapshot const& snapshot, std::string_view path)
{
    // Unstaged is searched before Untracked, so a path listed in both resolves to its Unstaged
    // entry.
    auto change = find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, path);
    if (!change)
        return Error("file is no longer unstaged");
    return *change;
}

Result<ChangeSelection> staged_change(RepositorySnapshot const& snapshot, std::string_view path)
{
    auto change = find_change(snapshot, {ChangeArea::Staged}, path);
    if (!change)
        return Error("file is no longer staged");
    return *change;
}

// The file a discard acts on: one with working-tree changes.
Result<ChangeSelection> discardable_change(RepositorySnapshot const& snapshot,
                                           std::string_view path)
{
    // Same lookup as unstaged_change; only the refusal message the user sees differs.
    auto change = find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, path);
    if (!change)
        return Error("file has no worktree changes");
    return *change;
}

Result<void> readable_lines(std::string_view lines)
{
    // The parsed selection is dropped: only whether the text reads is checked here, and the
    // operation keeps its original string.
    auto selection = parse_shown_lines(lines);
    if (selection.is_error())
        return Error("cannot read the selected lines", selection.release_error());
    return {};
}

Result<void> readable_hunk(std::string_view hunk)
{
    auto shown = parse_shown_hunk(hunk);
    if (shown.is_error())
        return Error("cannot read the hunk", shown.release_error());
    return {};
}

// Each operation's own check, one overload per alternative: an operation without one does not
// compile.
using Snapshot = RepositorySnapshot;

Result<CheckedOperation> check(ShowChanges operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(ShowHistory operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(ShowBranches operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(OpenChange operation, Snapshot const& snapshot)
{
    // An area string that parse_change_area does not know is refused before any lookup; after
    // that, only that one area is searched.
    auto area = parse_change_area(operation.area);
    if (!area)
        return Error("unknown change area");
    auto change = find_change(snapshot, {*area}, operation.path);
    if (!change)
        return Error("changed file no longer exists");
    return CheckedOperation{std::move(operation), *change, std::nullopt};
}

Result<CheckedOperation> check(OpenCommit operation, Snapshot const& snapshot)
{
    // Only commits present in snapshot.commits pass; the position found is stored as commit_index.
    auto index = find_commit(snapshot, operation.id);
    if (!index)
        return Error("commit is outside the current history window");
    return CheckedOperation{std::move(operation), std::nullopt, index};
}

Result<CheckedOperation> check(StageAll operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(UnstageAll operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(StageFile const& operation, Snapshot const& snapshot)
{
    return on_file(operation, unstaged_change(snapshot, operation.path));
}

Result<CheckedOperation> check(UnstageFile const& operation, Snapshot const& snapshot)
{
    return on_file(operation, staged_change(snapshot, operation.path));
}

Result<CheckedOperation> check(DiscardFile const& operation, Snapshot const& snapshot)
{
    return on_file(operation, discardable_change(snapshot, operation.path));
}

Result<CheckedOperation> check(Commit operation, Snapshot const& snapshot)
{
    // Staged changes are tested before the message, so a commit with nothing staged and a blank
    // message reports the missing changes.
    if (snapshot.staged.empty())
        return Error("there are no staged changes to commit");
    if (is_blank(operation.message))
        return Error("commit message cannot be empty");
    return plain(std::move(operation));
}

Result<CheckedOperation> check(CreateBranch operation, Snapshot const&)
{
    // Only creation rejects a blank name; CheckoutBranch and DeleteBranch pass any name through.
    if (is_blank(operation.name))
        return Error("branch name cannot be empty");
    return plain(std::move(operation));
}

Result<CheckedOperation> check(CheckoutBranch operation, Snapshot const&)
{
    return plain(std::move(operation));
}

Result<CheckedOperation> check(DeleteBranch operation, Snapshot const&)
{
    return plain(std::move(operation));
}

Result<CheckedOperation> check(SaveStash operation, Snapshot const&)
{
    return plain(std::move(operation));
}

Result<CheckedOperation> check(ApplyStash operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(Fetch const&, Snapshot const&)
{
    return Error(remote_needs_lifecycle);
}

Result<CheckedOperation> check(Pull const&, Snapshot const&)
{
    return Error(remote_needs_lifecycle);
}

Result<CheckedOperation> check(Push const&, Snapshot const&)
{
    return Error(remote_needs_lifecycle);
}

Result<CheckedOperation> check(UndoDiscard operation, Snapshot const&)
{
    return plain(operation);
}

Result<CheckedOperation> check(StageLines const& operation, Snapshot const& snapshot)
{
    // Both arguments are evaluated before on_file runs, so the lines are parsed even when the file
    // lookup fails; the lookup's error still wins.
    return on_file(operation, unstaged_change(snapshot, operation.path),
                   readable_lines(operation.lines));
}

Result<CheckedOperation> check(UnstageLines const& operation, Snapshot const& snapshot)
{
    return on_file(operation, staged_change(snapshot, operation.path),
                   readable_lines(operation.lines));
}

Result<CheckedOperation> check(DiscardLines const& operation, Snapshot const& snapshot)
{
    return on_file(operation, discardable_change(snapshot, operation.path),
                   readable_lines(operation.lines));
}

Result<CheckedOperation> check(StageHunk const& operation, Snapshot const& snapshot)
{
    return on_file(operation, unstaged_change(snapshot, operation.path),
                   readable_hunk(operation.hunk));
}

Result<CheckedOperation> check(UnstageHunk const& operation, Snapshot const& snapshot)
{
    return on_file(operation, staged_change(snapshot, operation.path),
                   readable_hunk(operation.hunk));
}

Result<CheckedOperation> check(DiscardHunk const& operation, Snapshot const& snapshot)
{
    return on_file(operation, discardable_change(snapshot, operation.path),
                   readable_hunk(operation.hunk));
}

} // namespace

std::optional<ChangeSelection> find_change(RepositorySnapshot const& snapshot,
                                           std::initializer_list<ChangeArea> areas,
                                           std::string_view path)
{
    for (ChangeArea area : areas) {
        auto const& list = change_list(snapshot, area);
        for (size_t i = 0; i < list.size(); ++i) {
            // Paths compare as exact bytes with no normalisation; the first match in the order of
            // areas wins, and i is its index in that area's list.
            if (entry_path(list[i]) == path)
                return ChangeSelection{area, i};
        }
    }
    return std::nullopt;
}

std::optional<size_t> find_commit(RepositorySnapshot const& snapshot, std::string_view id)
{
    // A linear scan comparing whole ids exactly, so a shortened id matches nothing.
    for (size_t i = 0; i < snapshot.commits.size(); ++i) {
        if (snapshot.commits[i].id == id)
            return i;
    }
    return std::nullopt;
}

Result<CheckedOperation> check_operation(GitClientOperation operation,
                                         RepositorySnapshot const& snapshot,
                                         bool has_repository_path)
{
    // Read before the visit, which moves the alternative out of operation.
    std::string_view const demo_refusal = operation_traits(operation).demo_refusal;
    // The operation's own check runs first, so a refused alternative reports its own failure when
    // it has one; for example, DiscardFile of a clean file says the file has no worktree changes
    // even in the demonstration repository.
    auto checked = TRY(std::visit(
        [&](auto& alternative) { return check(std::move(alternative), snapshot); }, operation));
    if (!has_repository_path && !demo_refusal.empty())
        return Error(std::string(demo_refusal));
    return checked;
}

std::variant<Refused, CheckedOperation> admit_operation(GitClientOperation operation,
                                                        OperationEnvironment const& environment)
{
    // Only repository-type operations wait on the worker; navigation is still checked while a
    // fetch, pull or push runs.
    if (operation_type(operation) == OperationType::Repository && environment.remote_running)
        return Refused{std::string(environment.busy_message)};
    auto checked = check_operation(std::move(operation), environment.snapshot,
                                   environment.has_repository_path);
    if (checked.is_error())
        return Refused{user_text(checked.error())};
    return checked.release_value();
}

std::variant<NotHandled, Refused, CheckedOperation>
check_dispatched_operation(OperationType type, std::string_view kind, std::string_view json,
                           OperationEnvironment const& environment)
{
    // kind must equal operation_kind exactly; anything else goes back unread as NotHandled for
    // other handlers.
    if (kind != operation_kind)
        return NotHandled{};
    // A command during remote work is refused before its payload is even read.
    if (type == OperationType::Repository && environment.remote_running)
        return Refused{std::string(environment.busy_message)};
    auto decoded = decode_operation(json);
    if (decoded.is_error())
        return Refused{user_text(decoded.error())};
    auto operation = decoded.release_value();
    // The dispatched type must agree with the decoded alternative's traits; for example, a
    // Navigation dispatch carrying StageAll is refused here.
    if (type != operation_type(operation))
        return Refused{"operation kind does not match Git operation"};
    auto checked = check_operation(std::move(operation), environment.snapshot,
                                   environment.has_repository_path);
    if (checked.is_error())
        return Refused{user_text(checked.error())};
    return checked.release_value();
}

std::variant<NotHandled, NotLifecycle, Refused, RemoteRequest>
check_remote_start(OperationType type, std::string_view kind, std::string_view json)
{
    if (kind != operation_kind)
        return NotHandled{};
    // Decoding comes before the type test, so malformed JSON is refused even for a navigation
    // dispatch, while a well-formed navigation operation falls through as NotLifecycle.
    auto decoded = decode_operation(json);
    if (decoded.is_error())
        return Refused{user_text(decoded.error())};
    if (type != OperationType::Repository)
        return NotLifecycle{};
    if (auto request = remote_request(decoded.value()))
        return *request;
    return NotLifecycle{};
}

std::optional<RemoteRequest> remote_request(GitClientOperation const& operation)
{
    // An empty remote name becomes an empty optional; for example, a Push with no remote name
    // yields a Push request whose remote holds nothing.
    auto remote_of = [](std::string const& name) -> std::optional<std::string> {
        if (name.empty())
            return std::nullopt;
        return name;
    };
    if (auto const* fetch = std::get_if<Fetch>(&operation))
        return RemoteRequest{RemoteKind::Fetch, remote_of(fetch->remote)};
    if (auto const* pull = std::get_if<Pull>(&operation))
        return RemoteRequest{RemoteKind::Pull, remote_of(pull->remote)};
    if (auto const* push = std::get_if<Push>(&operation))
        return RemoteRequest{RemoteKind::Push, remote_of(push->remote)};
    // Every alternative except these three gets no request; check_remote_start reports such a
    // repository command as NotLifecycle.
    return std::nullopt;
}

} // namespace git_client
