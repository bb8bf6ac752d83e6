/*
 * Builds IPv4 TCP sockets with close-on-exec set at creation. Binding goes through bind_socket,
 * which reads back the port the kernel chose, and connect_tcp makes one blocking connect. Failure
 * shows as a closed descriptor or a port of 0, never as an exception.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace git_client::testing {

namespace {

sockaddr_in socket_address(char const* address, uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    return target;
}

// Binds `socket` to `address` and returns the port bound, or 0.
uint16_t bind_socket(FileDescriptor const& socket, sockaddr_in address)
{
    socklen_t length = sizeof address;
    // getsockname matters when the requested port is 0: bind picks the port, and only getsockname
    // reveals it, so 0 in may come back as 41234.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

FileDescriptor tcp_socket()
{
    return FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

} // namespace

LoopbackListener listen_on_loopback(int backlog)
{
    LoopbackListener listener{tcp_socket()};
    listener.port = bind_socket(listener.socket, socket_address("127.0.0.1", 0));
    if (listener.port == 0 || ::listen(listener.socket.get(), backlog) != 0) {
        // On failure the socket is closed and the port zeroed together, so callers may test either
        // one.
        listener.socket.reset();
        listener.port = 0;
    }
    return listener;
}

uint16_t try_bind(char const* address, uint16_t port)
{
    // The temporary socket closes when the call returns. The port is then free again, and anyone
    // may bind it before the caller does.
    return bind_socket(tcp_socket(), socket_address(address, port));
}

bool can_connect(char const* address, uint16_t port)
{
    return connect_tcp(address, port).is_open();
}

FileDescriptor connect_tcp(char const* address, uint16_t port)
{
    FileDescriptor socket = tcp_socket();
    sockaddr_in target = socket_address(address, port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        socket.reset();
    return socket;
}

} // namespace git_client::testing
