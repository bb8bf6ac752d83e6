#pragma once

#include "base/file_descriptor.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace git_client::testing {

// Sets (or, with no value, unsets) an environment variable until the object goes.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Client keys made once per test process. The server's authorized_keys lists only
// `Authorised`.
enum class ClientKey { Authorised, Unauthorised };

// The private key file of a client key (its public key is beside it, with ".pub").
std::filesystem::path client_key_file(ClientKey key);

// Host key algorithms the server can present.
enum class HostKeyType { Ed25519, Ecdsa };

// An ssh-agent on its own socket holding `keys`, listed in that order.
class SshAgent {
  public:
    explicit SshAgent(std::vector<ClientKey> const& keys);
    ~SshAgent();
    SshAgent(SshAgent const&) = delete;
    SshAgent& operator=(SshAgent const&) = delete;

    std::filesystem::path const& socket() const { return m_socket; }

  private:
    TempDir m_dir;
    std::filesystem::path m_socket;
    pid_t m_pid = -1;
};

struct SshServerOptions {
    std::vector<HostKeyType> host_keys{HostKeyType::Ed25519, HostKeyType::Ecdsa};
};

// A real sshd on loopback serving one bare repository (branch "main", empty at first), with
// its own host keys, config and an agent that holds the authorised key. It listens on a free
// port of 127.0.0.1 for ssh:// remotes and, when one can be had, on port 22 of another
// loopback address for scp-like remotes (which have no port). Everything stops when the
// object goes. Point $HOME at home() and $SSH_AUTH_SOCK at agent_socket() to use it.
class SshServer {
  public:
    explicit SshServer(SshServerOptions options = {});
    ~SshServer();
    SshServer(SshServer const&) = delete;
    SshServer& operator=(SshServer const&) = delete;

    uint16_t port() const { return m_port; }
    // A home directory whose .ssh/known_hosts trusts this server under both of its names.
    std::filesystem::path const& home() const { return m_home; }
    std::filesystem::path known_hosts_path() const { return m_home / ".ssh" / "known_hosts"; }
    std::filesystem::path const& agent_socket() const { return m_agent.socket(); }
    std::filesystem::path const& repository() const { return m_repository; }
    // The login name for the server (the user running the tests).
    std::string const& user() const { return m_user; }

    // ssh://user@127.0.0.1:PORT/path, for the served repository by default.
    std::string ssh_url(std::filesystem::path const& path = {}) const;
    // user@127.A.B.C:/path on port 22. Fails the test when no such address could be bound.
    std::string scp_url(std::filesystem::path const& path = {}) const;
    // The name known-hosts entries use for the scp-like address (port 22).
    std::string const& port22_host() const { return m_port22_host; }

    // "name algorithm base64" for one of the server's host keys.
    std::string known_hosts_line(HostKeyType type, std::string const& name) const;
    // Base64 of a host key as a known-hosts file holds it, and its algorithm name.
    std::string host_key_base64(HostKeyType type) const;
    std::string host_key_algorithm(HostKeyType type) const;

    // Makes the authorised key run only `command` (sshd's command= option), whatever the
    // client asks for; nothing restores the normal behaviour but another call.
    void set_forced_command(std::string const& command);
    // Installs a pre-receive hook (a shell script body) in the served repository.
    void set_pre_receive_hook(std::string const& script);

    // sshd's log, for failure messages.
    std::string log() const;
    // Whether `text` shows up in sshd's log within a few seconds (sshd writes it on its own
    // time, after the client has moved on).
    bool log_shows(std::string const& text) const;

  private:
    void write_authorized_keys(std::string const& options);
    bool start(std::vector<HostKeyType> const& host_keys);

    TempDir m_dir;
    std::filesystem::path m_home;
    std::filesystem::path m_repository;
    std::string m_user;
    uint16_t m_port = 0;
    std::string m_port22_host;
    pid_t m_pid = -1;
    SshAgent m_agent;
};

// A listener that lets connections in and never says a word: on a free TCP port of 127.0.0.1,
// or on a Unix-domain socket (a stuck SSH agent).
class SilentListener {
  public:
    SilentListener();
    explicit SilentListener(std::filesystem::path const& unix_socket);
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;

    uint16_t port() const { return m_port; }

  private:
    FileDescriptor m_fd;
    uint16_t m_port = 0;
};

} // namespace git_client::testing
