#pragma once

#include "base/c_handle.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <libssh/libssh.h>
#include <string>
#include <string_view>

namespace git_client {

using SshKeyPtr = CHandle<ssh_key_struct, ssh_key_free>;

// Decides whether a server's host key is trusted, from the user's OpenSSH known-hosts file
// only. Nothing is ever written to that file and nothing is ever asked of the user: an
// unknown, changed or revoked key refuses the connection.
class HostTrust {
  public:
    using Clock = std::chrono::steady_clock;

    // `deadline` bounds the wait for the known-hosts file, which is read while a connection's
    // own time limit runs: a file that does not answer in time (a stuck network file system)
    // fails the check with DeadlineCallRefusal::TimedOut as its kind.
    HostTrust(std::filesystem::path known_hosts_path, std::string host, uint16_t port,
              Clock::time_point deadline = Clock::time_point::max())
        : m_known_hosts_path(std::move(known_hosts_path)), m_host(std::move(host)), m_port(port),
          m_deadline(deadline)
    {
    }

    // ~/.ssh/known_hosts of the current user: $HOME when set, else the home directory in the
    // user database. Fails with "no home directory for SSH host trust".
    [[nodiscard]] static Result<std::filesystem::path> user_known_hosts_path();

    std::filesystem::path const& known_hosts_path() const { return m_known_hosts_path; }

    // Trusted, or the reason the key is refused.
    [[nodiscard]] Result<void> check_server_key(ssh_key server_key) const;

  private:
    // The name known-hosts entries use for this host: "host", or "[host]:port" off port 22.
    std::string lookup_name() const;
    [[nodiscard]] Result<void> check_revocations(std::string_view text, ssh_key server_key) const;
    // True when the first entry of the server key's algorithm holds that key; fails with
    // "Key changed, line N" when it holds another.
    [[nodiscard]] Result<bool> find_known_key(std::string_view text, ssh_key server_key) const;

    std::filesystem::path m_known_hosts_path;
    std::string m_host;
    uint16_t m_port;
    Clock::time_point m_deadline;
};

// Decodes the base64 key field of a known-hosts line. The algorithm comes from the key blob
// itself, not from the line's type field.
[[nodiscard]] Result<SshKeyPtr> decode_known_hosts_key(std::string_view base64);

// Whether one host pattern of a known-hosts line names `name`: a hashed "|1|salt|hash" element
// matches when HMAC-SHA1(salt, name) equals hash; anything else must equal `name` exactly.
bool known_hosts_pattern_matches(std::string_view pattern, std::string_view name);

} // namespace git_client
