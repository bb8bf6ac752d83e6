#pragma once

#include "base/c_handle.h"
#include "base/file_descriptor.h"
#include "base/result.h"
#include "transport/ssh_target.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace git_client {

// The bounds on every wait of an SSH connection.
struct SshLimits {
    // Resolving, connecting, the handshake, host trust, the agent, authentication and starting
    // the remote command, all together.
    std::chrono::milliseconds connect{30'000};
    // Each read or write.
    std::chrono::milliseconds io{60'000};
    // Closing the channel and disconnecting.
    std::chrono::milliseconds close{2'000};
    // Nothing received from the server while waiting for it.
    std::chrono::milliseconds inactivity{60'000};
};

// The limits new connections use. Tests shorten them; the program never changes them.
SshLimits ssh_limits();
void set_ssh_limits(SshLimits const& limits);

using SshSessionHandle = CHandle<ssh_session_struct, ssh_free>;
using SshChannelHandle = CHandle<ssh_channel_struct, ssh_channel_free>;
using SshEventHandle = CHandle<ssh_event_struct, ssh_event_free>;

// One SSH connection with the channel that runs the Git command. libgit2 reads and writes it
// through blocking calls; each call drives the non-blocking libssh session on the calling
// thread until its step is done or its limit expires. Shared by the subtransport and the
// stream handed to libgit2; every call holds the session's lock for its whole duration.
class SshSession {
  public:
    ~SshSession();
    SshSession(SshSession const&) = delete;
    SshSession& operator=(SshSession const&) = delete;

    // Up to buffer.size() bytes of the command's output, at most one channel message's worth;
    // 0 at the end of the output (the channel closed or the connection is gone). Data that did
    // not fit is kept for the next read. Fails when the command exits non-zero, is killed or
    // was refused by the server, or with "SSH read timed out".
    [[nodiscard]] Result<size_t> read(std::span<char> buffer);

    // Sends all of `bytes` to the command's input. Fails with "SSH session is closed" after
    // close(), or with "SSH write timed out".
    [[nodiscard]] Result<size_t> write(std::span<char const> bytes);

    // Closes the channel and disconnects within the close limit; does nothing the second time.
    // The outcome of the shutdown is not reported: the Git exchange is already over.
    void close();

  private:
    friend Result<std::shared_ptr<SshSession>> connect_ssh(SshTarget const&, SshLimits const&);

    using Clock = std::chrono::steady_clock;

    struct ChannelEvent {
        // Failure: the server answered the exec request with a refusal.
        enum class Kind { Data, ExitStatus, ExitSignal, Failure, Close };
        Kind kind;
        std::string data;
        int status = 0;
    };

    enum class WaitOutcome { Ready, Expired, Failed };

    explicit SshSession(SshLimits const& limits);

    template<typename Step>
    [[nodiscard]] Result<int> drive(Step step, int again, Clock::time_point deadline);
    [[nodiscard]] Result<void> start_command(std::string const& command,
                                             Clock::time_point deadline);
    // Waits until the socket can make progress for libssh, the deadline passes, or nothing has
    // arrived from the server for the inactivity limit.
    WaitOutcome wait_for_socket(Clock::time_point deadline);
    // Lets libssh process whatever has arrived and flush what it can. False on a connection
    // error, which is kept in m_failure.
    bool pump();
    // Waits for the socket, then lets libssh process what arrived; fails with `timed_out` when
    // the deadline passes first. A connection error is left in m_failure for the caller.
    [[nodiscard]] Result<void> wait_and_pump(Clock::time_point deadline, char const* timed_out);
    size_t take_pending(std::span<char> buffer);

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr,
                       void* self) noexcept;
    static void on_exit_status(ssh_session, ssh_channel, int status, void* self) noexcept;
    static void on_exit_signal(ssh_session, ssh_channel, char const*, int, char const*, char const*,
                               void* self) noexcept;
    static void on_close(ssh_session, ssh_channel, void* self) noexcept;

    std::mutex m_lock;
    SshLimits m_limits;
    // Destroyed last: libssh does not close a descriptor it was given.
    FileDescriptor m_socket;
    SshSessionHandle m_handle;
    // Processes whatever arrives for the session, whatever state its channel is in.
    SshEventHandle m_event;
    ssh_channel_callbacks_struct m_callbacks{};
    // Destroyed first: a channel must go before its session.
    SshChannelHandle m_channel;

    std::deque<ChannelEvent> m_events;
    std::string m_pending;
    size_t m_pending_position = 0;
    bool m_closed = false;
    bool m_end_of_output = false;
    std::optional<Error> m_failure;
    Clock::time_point m_last_received;
};

// Opens the connection for `target`: TCP to each resolved address in turn, the SSH handshake
// with the host key checked against ~/.ssh/known_hosts, public-key authentication through the
// SSH agent at $SSH_AUTH_SOCK only, and an exec channel running target.command. Everything is
// bounded by limits.connect ("SSH connection or authentication timed out").
[[nodiscard]] Result<std::shared_ptr<SshSession>> connect_ssh(SshTarget const& target,
                                                              SshLimits const& limits);

} // namespace git_client
