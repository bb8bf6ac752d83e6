#pragma once

#include "actions/git_client_operation.h"
#include "base/result.h"
#include "base/text.h"
#include "git/snapshot.h"
#include "remote/remote_worker.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace git_client {

// An operation whose checks have passed, with the entry it acts on where it names one: the
// changed file (OpenChange, StageFile, UnstageFile, DiscardFile) or the commit's position
// in the snapshot's history (OpenCommit).
struct CheckedOperation {
    GitClientOperation operation;
    std::optional<ChangeSelection> change;
    std::optional<size_t> commit_index;

    bool operator==(CheckedOperation const&) const = default;
};

// The kind was not that of operations: someone else handles it.
struct NotHandled {
    bool operator==(NotHandled const&) const = default;
};

// The operation was refused before anything changed; `message` says why.
struct Refused {
    std::string message;

    bool operator==(Refused const&) const = default;
};

// What the application knows when an operation arrives.
struct OperationEnvironment {
    RepositorySnapshot const& snapshot;
    // False while the window shows the demonstration repository.
    bool has_repository_path = false;
    // A fetch, pull or push is running on the worker.
    bool remote_running = false;
    // The localised "git-remote-busy" text, shown when a command arrives during remote work.
    std::string_view busy_message;
};

// The first entry of the named lists, searched in the order given, whose path is exactly the
// bytes `raw_path`.
std::optional<ChangeSelection> find_change(RepositorySnapshot const& snapshot,
                                           std::initializer_list<ChangeArea> areas,
                                           std::string_view raw_path);

// The position in the snapshot's history of the commit whose full id is `id`.
std::optional<size_t> find_commit(RepositorySnapshot const& snapshot, std::string_view id);

// The checks a decoded operation passes against the current snapshot before it may run: its
// own, then, in the demonstration repository, its traits' refusal. On refusal the error's
// message is the text shown to the user. Fetch, Pull and Push are always refused here: they
// start through the lifecycle-aware entry instead.
[[nodiscard]] Result<CheckedOperation> check_operation(GitClientOperation operation,
                                                       RepositorySnapshot const& snapshot,
                                                       bool has_repository_path);

// An operation the window itself asks for: refused during remote work when it is a repository
// command, else checked as check_operation does.
std::variant<Refused, CheckedOperation> admit_operation(GitClientOperation operation,
                                                        OperationEnvironment const& environment);

// One dispatched operation, checked in order: its kind, the remote worker being busy (for
// repository commands only), decoding, the dispatched type against the variant's (a type
// outside the enumeration matches none), then the operation's own checks.
std::variant<NotHandled, Refused, CheckedOperation>
check_dispatched_operation(OperationType type, std::string_view kind, std::string_view json,
                           OperationEnvironment const& environment);

// A remote operation to start on the worker. An empty remote name leaves the choice to the
// operation.
struct RemoteRequest {
    RemoteKind kind = RemoteKind::Fetch;
    std::optional<std::string> remote;

    bool operator==(RemoteRequest const&) const = default;
};

// What a Fetch, Pull or Push asks of the worker; none for any other operation.
std::optional<RemoteRequest> remote_request(GitClientOperation const& operation);

// The operation does not run on the worker; dispatch it the ordinary way.
struct NotLifecycle {
    bool operator==(NotLifecycle const&) const = default;
};

// The lifecycle-aware entry: a Fetch, Pull or Push dispatched as a repository command becomes
// a request for the worker; any other operation is not this entry's.
std::variant<NotHandled, NotLifecycle, Refused, RemoteRequest>
check_remote_start(OperationType type, std::string_view kind, std::string_view json);

} // namespace git_client
