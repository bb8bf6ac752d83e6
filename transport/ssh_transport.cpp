#include "transport/ssh_transport.h"

#include "transport/transport.h"

namespace git_client {

int ssh_transport_factory(git_transport** out, git_remote*, void*) noexcept
{
    *out = nullptr;
    // FIXME: The SSH transport is not built yet.
    return set_transport_error(Error("SSH: transport not available in this build"));
}

} // namespace git_client
