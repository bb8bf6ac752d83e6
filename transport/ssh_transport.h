#pragma once

#include "base/result.h"

#include <git2.h>
#include <git2/sys/transport.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

class SshSession;

// libgit2 transport factory for "ssh", "git+ssh" and "ssh+git" remotes (and scp-like
// "user@host:path" ones, which libgit2 hands to "ssh"). Reads the repository configuration of
// the running operation; refuses to run when a custom SSH command is configured
// (core.sshCommand, $GIT_SSH_COMMAND or $GIT_SSH, even empty), since that command would not
// be used.
int ssh_transport_factory(git_transport** out, git_remote* owner, void* payload) noexcept;

// The connection side of one libgit2 SSH transport: at most one open session at a time.
class SshSubtransport {
  public:
    explicit SshSubtransport(std::optional<std::string> configured_username)
        : m_configured_username(std::move(configured_username))
    {
    }

    std::optional<std::string> const& configured_username() const { return m_configured_username; }

    // Connects to the remote named by `url` and starts the Git command for `service`. Errors
    // carry the text libgit2 reports: "SSH: " and the reason, or "SSH session is already open"
    // when the previous session was not closed. A failure leaves the open session as it was.
    [[nodiscard]] Result<std::shared_ptr<SshSession>> action(std::string_view url,
                                                             git_smart_service_t service);

    // Closes and forgets the open session, if any. Always succeeds.
    [[nodiscard]] Result<void> close();

  private:
    std::optional<std::string> m_configured_username;
    std::mutex m_slot_lock;
    std::shared_ptr<SshSession> m_session;
};

} // namespace git_client
