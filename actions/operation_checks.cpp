#include "actions/operation_checks.h"

#include "actions/payload.h"
#include "diff/line_selection.h"
#include "diff/shown_change.h"

namespace git_client {

namespace {

Result<CheckedOperation> with_change(GitClientOperation operation,
                                     std::optional<ChangeLocation> change,
                                     char const* missing_message)
{
    if (!change)
        return Error(missing_message);
    return CheckedOperation{std::move(operation), change, std::nullopt};
}

CheckedOperation plain(GitClientOperation operation)
{
    return CheckedOperation{std::move(operation), std::nullopt, std::nullopt};
}

// A line operation on the file at `change`, its lines readable and not empty.
Result<CheckedOperation> with_lines(GitClientOperation operation,
                                    std::optional<ChangeLocation> change, std::string_view lines,
                                    char const* missing_message)
{
    if (!change)
        return Error(missing_message);
    auto selection = parse_shown_lines(lines);
    if (selection.is_error())
        return Error("cannot read the selected lines", selection.release_error());
    return CheckedOperation{std::move(operation), change, std::nullopt};
}

// A hunk operation on the file at `change`, the hunk as the user saw it readable.
Result<CheckedOperation> with_hunk(GitClientOperation operation,
                                   std::optional<ChangeLocation> change, std::string_view hunk,
                                   char const* missing_message)
{
    if (!change)
        return Error(missing_message);
    auto shown = parse_shown_hunk(hunk);
    if (shown.is_error())
        return Error("cannot read the hunk", shown.release_error());
    return CheckedOperation{std::move(operation), change, std::nullopt};
}

// The file a discard acts on: one with working-tree changes, in a real repository.
Result<ChangeLocation> discardable_change(RepositorySnapshot const& snapshot, std::string_view path,
                                          bool has_repository_path)
{
    auto change = find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, path);
    if (!change)
        return Error("file has no worktree changes");
    if (!has_repository_path)
        return Error("discard is unavailable in the demonstration repository");
    return *change;
}

constexpr char const* remote_needs_lifecycle =
    "remote operations require lifecycle-aware action dispatch";

} // namespace

std::optional<ChangeLocation> find_change(RepositorySnapshot const& snapshot,
                                          std::initializer_list<ChangeArea> areas,
                                          std::string_view path)
{
    for (ChangeArea area : areas) {
        auto const& list = change_list(snapshot, area);
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].raw_path == path)
                return ChangeLocation{area, i};
        }
    }
    return std::nullopt;
}

std::optional<size_t> find_commit(RepositorySnapshot const& snapshot, std::string_view id)
{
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
    if (auto const* open = std::get_if<OpenChange>(&operation)) {
        auto area = parse_change_area(open->area);
        if (!area)
            return Error("unknown change area");
        auto change = find_change(snapshot, {*area}, open->path);
        return with_change(std::move(operation), change, "changed file no longer exists");
    }
    if (auto const* open = std::get_if<OpenCommit>(&operation)) {
        auto index = find_commit(snapshot, open->id);
        if (!index)
            return Error("commit is outside the current history window");
        return CheckedOperation{std::move(operation), std::nullopt, index};
    }
    if (auto const* stage = std::get_if<StageFile>(&operation)) {
        auto change =
            find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, stage->path);
        return with_change(std::move(operation), change, "file is no longer unstaged");
    }
    if (auto const* unstage = std::get_if<UnstageFile>(&operation)) {
        auto change = find_change(snapshot, {ChangeArea::Staged}, unstage->path);
        return with_change(std::move(operation), change, "file is no longer staged");
    }
    if (auto const* discard = std::get_if<DiscardFile>(&operation)) {
        auto change = TRY(discardable_change(snapshot, discard->path, has_repository_path));
        return CheckedOperation{std::move(operation), change, std::nullopt};
    }
    if (auto const* stage = std::get_if<StageLines>(&operation)) {
        auto change =
            find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, stage->path);
        std::string lines = stage->lines;
        return with_lines(std::move(operation), change, lines, "file is no longer unstaged");
    }
    if (auto const* unstage = std::get_if<UnstageLines>(&operation)) {
        auto change = find_change(snapshot, {ChangeArea::Staged}, unstage->path);
        std::string lines = unstage->lines;
        return with_lines(std::move(operation), change, lines, "file is no longer staged");
    }
    if (auto const* discard = std::get_if<DiscardLines>(&operation)) {
        auto change = TRY(discardable_change(snapshot, discard->path, has_repository_path));
        std::string lines = discard->lines;
        return with_lines(std::move(operation), change, lines, "file has no worktree changes");
    }
    if (auto const* stage = std::get_if<StageHunk>(&operation)) {
        auto change =
            find_change(snapshot, {ChangeArea::Unstaged, ChangeArea::Untracked}, stage->path);
        std::string hunk = stage->hunk;
        return with_hunk(std::move(operation), change, hunk, "file is no longer unstaged");
    }
    if (auto const* unstage = std::get_if<UnstageHunk>(&operation)) {
        auto change = find_change(snapshot, {ChangeArea::Staged}, unstage->path);
        std::string hunk = unstage->hunk;
        return with_hunk(std::move(operation), change, hunk, "file is no longer staged");
    }
    if (auto const* discard = std::get_if<DiscardHunk>(&operation)) {
        auto change = TRY(discardable_change(snapshot, discard->path, has_repository_path));
        std::string hunk = discard->hunk;
        return with_hunk(std::move(operation), change, hunk, "file has no worktree changes");
    }
    if (auto const* commit = std::get_if<Commit>(&operation)) {
        if (snapshot.staged.empty())
            return Error("there are no staged changes to commit");
        if (is_blank(commit->message))
            return Error("commit message cannot be empty");
        return plain(std::move(operation));
    }
    if (auto const* create = std::get_if<CreateBranch>(&operation)) {
        if (is_blank(create->name))
            return Error("branch name cannot be empty");
        if (!has_repository_path)
            return Error("branch creation requires a real repository");
        return plain(std::move(operation));
    }
    if (std::holds_alternative<UndoDiscard>(operation) && !has_repository_path)
        return Error("undo is unavailable in the demonstration repository");
    if (std::holds_alternative<SaveStash>(operation) && !has_repository_path)
        return Error("stashing requires a real repository");
    if (is_remote_operation(operation))
        return Error(remote_needs_lifecycle);
    return plain(std::move(operation));
}

std::variant<NotHandled, Refused, CheckedOperation>
check_dispatched_operation(OperationType type, std::string_view kind, std::string_view json,
                           OperationEnvironment const& environment)
{
    if (kind != operation_kind)
        return NotHandled{};
    // A command during remote work is refused before its payload is even read.
    if (type == OperationType::Repository && environment.remote_running)
        return Refused{std::string(environment.busy_message)};
    auto decoded = decode_operation(json);
    if (decoded.is_error())
        return Refused{user_text(decoded.error())};
    auto operation = decoded.release_value();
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
    auto decoded = decode_operation(json);
    if (decoded.is_error())
        return Refused{user_text(decoded.error())};
    if (type != OperationType::Repository)
        return NotLifecycle{};
    auto remote_of = [](std::string const& name) -> std::optional<std::string> {
        if (name.empty())
            return std::nullopt;
        return name;
    };
    auto const& operation = decoded.value();
    if (auto const* fetch = std::get_if<Fetch>(&operation))
        return RemoteRequest{RemoteKind::Fetch, remote_of(fetch->remote)};
    if (auto const* pull = std::get_if<Pull>(&operation))
        return RemoteRequest{RemoteKind::Pull, remote_of(pull->remote)};
    if (auto const* push = std::get_if<Push>(&operation))
        return RemoteRequest{RemoteKind::Push, remote_of(push->remote)};
    return NotLifecycle{};
}

} // namespace git_client
