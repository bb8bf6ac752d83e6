/*
 * Maps a remote kind onto the matching operation, and reads back which remote operation a command
 * would start.
 */
#include "ui/command.h"

#include "actions/operation_checks.h"

namespace git_client {

Command Command::start_remote(RemoteKind kind)
{
    switch (kind) {
    case RemoteKind::Fetch:
        return run(Fetch{});
    case RemoteKind::Pull:
        return run(Pull{});
    case RemoteKind::Push:
        return run(Push{});
    }
    // Only reached when `kind` holds a value outside the three enumerators; such a value falls
    // back to a fetch.
    return run(Fetch{});
}

std::optional<RemoteKind> Command::remote_kind() const
{
    if (!operation)
        return std::nullopt;
    if (auto request = remote_request(*operation))
        return request->kind;
    return std::nullopt;
}

} // namespace git_client
