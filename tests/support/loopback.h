#pragma once

// TCP sockets on loopback addresses for the test servers: a listener on a free port, a port
// probe and a connection probe.

#include "base/file_descriptor.h"

#include <cstdint>

namespace git_client::testing {

struct LoopbackListener {
    FileDescriptor socket; // closed when the listener could not be set up
    uint16_t port = 0;
};

// A close-on-exec TCP socket listening on 127.0.0.1 at a free port, with `backlog`.
LoopbackListener listen_on_loopback(int backlog);

// Binds `address`:`port` (0 for any free port) and closes the socket again; returns the port
// that was bound, or 0 when the bind failed.
uint16_t try_bind(char const* address, uint16_t port);

// Whether a TCP connection to `address`:`port` is accepted right now.
bool can_connect(char const* address, uint16_t port);

// A close-on-exec TCP connection to `address`:`port`; not open when it was refused.
FileDescriptor connect_tcp(char const* address, uint16_t port);

} // namespace git_client::testing
