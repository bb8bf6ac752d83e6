#include "transport/http_transport.h"

#include "transport/transport.h"

namespace git_client {

int http_transport_factory(git_transport** out, git_remote*, void*) noexcept
{
    *out = nullptr;
    // FIXME: The HTTP transport is not built yet.
    return set_transport_error(Error("HTTP transport not available in this build"));
}

} // namespace git_client
