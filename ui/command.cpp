#include "ui/command.h"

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
    return run(Fetch{});
}

std::optional<RemoteKind> Command::remote_kind() const
{
    if (!operation)
        return std::nullopt;
    if (std::holds_alternative<Fetch>(*operation))
        return RemoteKind::Fetch;
    if (std::holds_alternative<Pull>(*operation))
        return RemoteKind::Pull;
    if (std::holds_alternative<Push>(*operation))
        return RemoteKind::Push;
    return std::nullopt;
}

} // namespace git_client
