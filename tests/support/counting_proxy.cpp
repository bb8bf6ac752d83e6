#include "tests/support/counting_proxy.h"

#include "tests/support/loopback.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace git_client::testing {

namespace {

// Copies `from` to `to` until `from` ends, counting the bytes; then passes the end on.
void pump(int from, int to, std::atomic<uint64_t>& counted)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not taken as the end.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its side and negative is an error; both end the copy.
        if (n <= 0)
            break;
        // Bytes are counted when read, so bytes whose send fails are still counted.
        counted += static_cast<uint64_t>(n);
        // Loops because `send` may write only part of the buffer.
        for (ssize_t sent = 0; sent < n;) {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
            ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (m < 0 && errno == EINTR)
                continue;
            // On a failed send, stops reading the source and ends writing to the destination, so
            // both peers see the connection end.
            if (m <= 0) {
                ::shutdown(from, SHUT_RD);
                ::shutdown(to, SHUT_WR);
                return;
            }
            sent += m;
        }
    }
    ::shutdown(to, SHUT_WR);
}

} // namespace

// One relayed connection: a thread for each direction.
struct CountingProxy::Relay {
    // Kept open until the Relay is destroyed, because the pump threads use the raw descriptors.
    FileDescriptor client;
    FileDescriptor server;
    std::thread upstream;
    std::thread downstream;

    // Shutting down both sockets makes blocked reads in both pumps return, so the joins in the
    // destructor can finish.
    void cut()
    {
        ::shutdown(client.get(), SHUT_RDWR);
        ::shutdown(server.get(), SHUT_RDWR);
    }
    // The destructor body runs before the descriptor members are destroyed, so the sockets close
    // only after both pumps have stopped.
    ~Relay()
    {
        if (upstream.joinable())
            upstream.join();
        if (downstream.joinable())
            downstream.join();
    }
};

CountingProxy::CountingProxy(uint16_t target_port) : m_target_port(target_port)
{
    // Listens with a backlog of 64 and throws if no loopback port can be bound.
    auto listener = listen_on_loopback(64);
    if (!listener.socket.is_open())
        throw std::runtime_error("counting proxy: cannot listen on loopback");
    m_listener = std::move(listener.socket);
    m_port = listener.port;
    // Starts the thread last, after the listener and port are set, because the loop reads them.
    m_acceptor = std::thread([this] { accept_loop(); });
}

CountingProxy::~CountingProxy()
{
    // Stops the loop. It rechecks this flag at least every 100 ms because of the poll timeout.
    m_stopping = true;
    ::shutdown(m_listener.get(), SHUT_RDWR);
    // Joins before taking the lock, so no `start_relay` can add a relay while the list is cleared.
    m_acceptor.join();
    std::lock_guard guard(m_lock);
    for (auto& relay : m_relays)
        relay->cut();
    // Destroying each Relay joins its two pump threads.
    m_relays.clear();
}

// Three separate stores, so a count arriving in between can land after some counters are already
// zeroed.
void CountingProxy::reset_counts()
{
    m_connections = 0;
    m_to_server = 0;
    m_to_client = 0;
}

void CountingProxy::accept_loop()
{
    while (!m_stopping) {
        pollfd entry{m_listener.get(), POLLIN, 0};
        // Timeouts and poll errors both loop back to recheck the stop flag.
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        // SOCK_CLOEXEC keeps the accepted socket from leaking into processes the test starts.
        FileDescriptor client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.is_open())
            continue;
        // Counted before connecting to the target, so a connection that the target refuses still
        // counts.
        ++m_connections;
        start_relay(std::move(client));
    }
}

void CountingProxy::start_relay(FileDescriptor client)
{
    // Connects on the accept thread, so a slow target delays the next accept.
    FileDescriptor server = connect_tcp("127.0.0.1", m_target_port);
    if (!server.is_open())
        return; // The client sees its connection closed, as if the server had refused it.
    auto relay = std::make_unique<Relay>();
    relay->client = std::move(client);
    relay->server = std::move(server);
    // Raw descriptors are captured so the threads need no reference to the Relay, which the list
    // may still move.
    int client_fd = relay->client.get();
    int server_fd = relay->server.get();
    relay->upstream =
        std::thread([this, client_fd, server_fd] { pump(client_fd, server_fd, m_to_server); });
    relay->downstream =
        std::thread([this, client_fd, server_fd] { pump(server_fd, client_fd, m_to_client); });
    // The lock guards only the list. Finished relays stay in it until the proxy is destroyed.
    std::lock_guard guard(m_lock);
    m_relays.push_back(std::move(relay));
}

} // namespace git_client::testing
