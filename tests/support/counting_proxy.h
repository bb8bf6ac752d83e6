#pragma once

// A TCP relay on 127.0.0.1 in front of a loopback server, counting the connections clients
// open through it and the bytes that pass each way: how tests and benchmarks see what a
// client costs the server (one connection per operation, bytes sent).

#include "base/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace git_client::testing {

class CountingProxy {
  public:
    // Relays to 127.0.0.1:`target_port`; throws std::runtime_error when it cannot listen.
    explicit CountingProxy(uint16_t target_port);
    // Cuts every relayed connection and waits for the relay threads.
    ~CountingProxy();
    CountingProxy(CountingProxy const&) = delete;
    CountingProxy& operator=(CountingProxy const&) = delete;

    uint16_t port() const { return m_port; }

    // Connections accepted since the start or the last reset.
    uint64_t connections() const { return m_connections; }
    uint64_t bytes_to_server() const { return m_to_server; }
    uint64_t bytes_to_client() const { return m_to_client; }
    void reset_counts();

  private:
    struct Relay;
    void accept_loop();
    void start_relay(FileDescriptor client);

    FileDescriptor m_listener;
    uint16_t m_port = 0;
    uint16_t m_target_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_connections{0};
    std::atomic<uint64_t> m_to_server{0};
    std::atomic<uint64_t> m_to_client{0};
    std::mutex m_lock;
    std::list<std::unique_ptr<Relay>> m_relays;
    std::thread m_acceptor;
};

} // namespace git_client::testing
