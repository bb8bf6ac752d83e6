#pragma once

#include "base/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace git_client::testing {

// What the scripted server does when the client asks it to run a command.
struct ScriptedSshAnswer {
    // Answer the exec request with a failure instead of accepting it.
    bool refuse_exec = false;
    // Sent as one channel data message once the exec request is accepted; then the server stays
    // silent, channel open, until the client goes.
    std::string data;
};

// An SSH server of the tests' own (libssh's server side) on a free port of 127.0.0.1, for what
// a real sshd will not do on purpose. It serves one connection: it takes any public key the
// client proves it holds, opens the session channel and answers the exec request as told.
// It stops when the object goes.
class ScriptedSshServer {
  public:
    explicit ScriptedSshServer(ScriptedSshAnswer answer);
    ~ScriptedSshServer();
    ScriptedSshServer(ScriptedSshServer const&) = delete;
    ScriptedSshServer& operator=(ScriptedSshServer const&) = delete;

    uint16_t port() const { return m_port; }
    // "[127.0.0.1]:PORT ssh-ed25519 BASE64", the known-hosts line that trusts this server.
    std::string const& known_hosts_line() const { return m_known_hosts_line; }
    // Whether the client asked to run a command, and which.
    std::string executed_command() const;

  private:
    void serve();

    ScriptedSshAnswer m_answer;
    FileDescriptor m_listener;
    uint16_t m_port = 0;
    std::string m_private_key;
    std::string m_known_hosts_line;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_exec_accepted = false;
    mutable std::mutex m_lock;
    std::string m_command;
    std::thread m_thread;
};

} // namespace git_client::testing
