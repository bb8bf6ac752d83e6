#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <git2.h>
#include <string>

namespace git_client {

// Registers our own transports for "http", "https", "ssh", "git+ssh" and "ssh+git" with
// libgit2, once per process. Every call returns the stored outcome of the first: nothing,
// or libgit2's error text when a registration failed (later schemes are then not tried).
[[nodiscard]] Result<void> register_transports();

class TransportContextGuard;

// The configuration of the repository whose remote operation runs on this thread. libgit2
// calls the transport factories without a repository, so they read it from here.
class TransportContext {
  public:
    // Puts `config` in this thread's slot until the returned guard is dropped. The caller
    // keeps `config` alive for as long as the guard lives.
    [[nodiscard]] static TransportContextGuard enter(git_config* config);

    // A read-only snapshot of the slot's configuration, or "network operation has no
    // repository context" when the slot is empty.
    [[nodiscard]] static Result<ConfigPtr> config_snapshot();

  private:
    friend class TransportContextGuard;
    static git_config*& slot();
};

// Restores the slot's previous content when dropped. Must be dropped on its own thread.
class [[nodiscard]] TransportContextGuard {
  public:
    explicit TransportContextGuard(git_config* previous) : m_previous(previous) {}
    TransportContextGuard(TransportContextGuard&& other) noexcept
        : m_previous(other.m_previous), m_active(other.m_active)
    {
        other.m_active = false;
    }
    TransportContextGuard(TransportContextGuard const&) = delete;
    TransportContextGuard& operator=(TransportContextGuard const&) = delete;
    TransportContextGuard& operator=(TransportContextGuard&&) = delete;
    ~TransportContextGuard();

  private:
    git_config* m_previous;
    bool m_active = true;
};

// Installs libgit2's error state for a transport failure so it reaches the caller of fetch or
// push with our message. Returns the libgit2 code to hand back.
int set_transport_error(Error const& error, int klass = GIT_ERROR_NET, int code = GIT_ERROR);

} // namespace git_client
