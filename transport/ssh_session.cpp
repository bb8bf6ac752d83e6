/*
 * Opens an SSH connection to a Git server and runs one Git command on an exec channel, using a
 * non-blocking libssh session that each call drives on its own thread with poll(). connect_ssh
 * resolves the host, connects TCP to each address in turn, then uses drive() for the handshake,
 * checks the host key with HostTrust, authenticates through the agent while a watchdog thread
 * guards the agent socket, and finally start_command opens the channel. During pump() the channel
 * callbacks queue ChannelEvents; read() turns them into bytes or errors, and write() feeds
 * ssh_channel_write. Both loop on wait_and_pump. m_last_received is shared by read, write, close
 * and wait_for_socket, and it bounds how long the server may stay silent.
 */
#include "transport/ssh_session.h"

#include "transport/host_trust.h"

#include "base/call_with_deadline.h"
#include "base/errno_text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace git_client {

namespace {

using Clock = std::chrono::steady_clock;

// Every step of connection setup reports expiry with this one text, and connect_ssh turns a
// HostTrust deadline refusal into it as well.
constexpr char timed_out_message[] = "SSH connection or authentication timed out";
constexpr char no_agent_message[] = "cannot connect to SSH agent";

// ssh_limits and set_ssh_limits copy current_limits only while holding this lock, so a reader
// never sees a partly written SshLimits.
std::mutex limits_lock;
SshLimits current_limits;

// Milliseconds until `until` for poll(), rounded up so that a wait never ends early; 0 once
// it has passed.
int poll_timeout(Clock::time_point until)
{
    // Rounding up keeps a wait from ending just short of the deadline: with 1.2 ms left this gives
    // 2, not 1.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (remaining <= 0)
        return 0;
    // The cap keeps the value inside the int that poll() takes.
    return static_cast<int>(std::min<long long>(remaining, 1 << 30));
}

// Waits for `events` on one descriptor until the deadline. True when the descriptor is ready.
bool wait_for_descriptor(int fd, short events, Clock::time_point deadline)
{
    // A poll that returns 0 or EINTR goes round again, and the clock check at the top is the only
    // way the wait can expire.
    for (;;) {
        if (Clock::now() >= deadline)
            return false;
        pollfd entry{fd, events, 0};
        int rc = ::poll(&entry, 1, poll_timeout(deadline));
        if (rc < 0 && errno != EINTR)
            return true; // Let the caller's next call report the error.
        if (rc > 0)
            return true;
    }
}

// This is a copy of one addrinfo entry that stays valid after the list is freed. That lets the
// lookup thread free its list before it returns.
struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;
};

// Pairs freeaddrinfo with a unique_ptr so each early return frees the list.
struct AddrinfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

std::vector<ResolvedAddress> copy_addresses(addrinfo const* list)
{
    std::vector<ResolvedAddress> addresses;
    for (addrinfo const* entry = list; entry; entry = entry->ai_next) {
        // An entry whose address would overflow sockaddr_storage is skipped rather than truncated.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedAddress resolved;
        std::memcpy(&resolved.address, entry->ai_addr, entry->ai_addrlen);
        resolved.length = entry->ai_addrlen;
        resolved.family = entry->ai_family;
        addresses.push_back(resolved);
    }
    return addresses;
}

// Name resolution cannot be interrupted, so a name that is not a literal address is resolved
// on a short-lived helper thread that the caller stops waiting for at the deadline.
Result<std::vector<ResolvedAddress>> resolve(std::string const& host, uint16_t port,
                                             Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    std::string const service = std::to_string(port);

    addrinfo numeric_hints = hints;
    numeric_hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* numeric = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &numeric_hints, &numeric) == 0) {
        AddrinfoList owned(numeric);
        return copy_addresses(owned.get());
    }

    struct Lookup {
        int status = 0;
        std::vector<ResolvedAddress> addresses;
    };
    auto lookup = call_with_deadline(
        [host, service, hints] {
            addrinfo* list = nullptr;
            int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            // The list is owned only on success. A failed lookup passes null, and copy_addresses
            // then yields an empty vector.
            AddrinfoList owned(status == 0 ? list : nullptr);
            return Lookup{status, copy_addresses(owned.get())};
        },
        deadline);
    // A timed-out refusal becomes the common timeout text. Any other refusal means the lookup
    // never ran.
    if (lookup.is_error() && lookup.error().has_own(DeadlineCallRefusal::TimedOut))
        return Error(timed_out_message);
    if (lookup.is_error())
        return Error("cannot resolve " + host + ": no thread for the lookup");
    if (lookup.value().status != 0)
        return Error("cannot resolve " + host + ": " + ::gai_strerror(lookup.value().status));
    if (lookup.value().addresses.empty())
        return Error("cannot resolve " + host + ": no addresses");
    return std::move(lookup.value().addresses);
}

Result<FileDescriptor> connect_tcp(std::string const& host, uint16_t port,
                                   Clock::time_point deadline)
{
    auto addresses = TRY(resolve(host, port, deadline));
    int last_error = 0;
    // Addresses are tried in resolver order and the first that connects wins. last_error keeps the
    // errno of the most recent failure for the final message.
    for (auto const& address : addresses) {
        // The socket is non-blocking, so connect returns EINPROGRESS instead of blocking, and the
        // wait below can be bounded by the deadline.
        FileDescriptor socket(
            ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.get() < 0) {
            last_error = errno;
            continue;
        }
        int rc = ::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address.address),
                           address.length);
        if (rc == 0)
            return socket;
        if (errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        // The deadline is shared by all addresses, so expiry on one ends the whole attempt instead
        // of moving to the next address.
        if (!wait_for_descriptor(socket.get(), POLLOUT, deadline))
            return Error(timed_out_message);
        int error = 0;
        socklen_t length = sizeof error;
        // Once the socket is writable, SO_ERROR holds the outcome of the pending connect; 0 means
        // connected.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return socket;
        // When getsockopt itself fails, error stays 0 and errno describes that failure.
        last_error = error ? error : errno;
    }
    // ECONNREFUSED is only a fallback for when no errno was recorded.
    return Error("cannot connect to " + host + " port " + std::to_string(port) + ": " +
                 errno_text(last_error ? last_error : ECONNREFUSED));
}

Result<FileDescriptor> connect_agent(Clock::time_point deadline)
{
    char const* path = std::getenv("SSH_AUTH_SOCK");
    sockaddr_un address{};
    // The path is rejected when it is unset, empty, or too long to fit in sun_path together with
    // its terminating NUL.
    if (!path || !*path || std::strlen(path) >= sizeof address.sun_path)
        return Error(no_agent_message);
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return Error(no_agent_message);
    // EAGAIN counts as pending here too, alongside EINPROGRESS, and the outcome is read from
    // SO_ERROR after the wait.
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS)
            return Error(no_agent_message);
        if (!wait_for_descriptor(socket.get(), POLLOUT, deadline))
            return Error(timed_out_message);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Error(no_agent_message);
    }
    // libssh talks to the agent with blocking reads; the watchdog below bounds them.
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Error(no_agent_message);
    return socket;
}

// libssh waits for the agent's answers without a time limit. This cuts the agent connection
// at the deadline, which ends such a wait with an error. It only shuts the socket down; the
// descriptor itself stays owned (and open) until the watchdog has stopped.
class AgentWatchdog {
  public:
    // The thread starts inside the member initializer list. Because m_thread is declared last, the
    // lock, the condition variable and m_stopped already exist when it runs.
    AgentWatchdog(int agent_socket, Clock::time_point deadline)
        : m_thread([this, agent_socket, deadline] {
              std::unique_lock guard(m_lock);
              // The predicate form returns false only when the deadline passed while m_stopped was
              // still false, and only then is the socket shut down.
              if (!m_stop_signal.wait_until(guard, deadline, [this] { return m_stopped; }))
                  ::shutdown(agent_socket, SHUT_RDWR);
          })
    {
    }
    // The flag is set under the lock before notify_all, so the thread cannot miss the stop between
    // testing the predicate and sleeping. join() keeps shutdown() from ever running after the
    // owner closes the descriptor.
    ~AgentWatchdog()
    {
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
        }
        m_stop_signal.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_stop_signal;
    bool m_stopped = false;
    // This must stay the last member; see the constructor.
    std::thread m_thread;
};

void ensure_libssh_initialized()
{
    static std::once_flag once;
    // call_once runs ssh_init a single time per process, even when connections start on several
    // threads at once.
    std::call_once(once, [] { ssh_init(); });
}

} // namespace

SshLimits ssh_limits()
{
    std::lock_guard guard(limits_lock);
    return current_limits;
}

void set_ssh_limits(SshLimits const& limits)
{
    std::lock_guard guard(limits_lock);
    current_limits = limits;
}

// m_last_received starts at construction, so during setup the inactivity limit counts from the
// moment the session was created.
SshSession::SshSession(SshLimits const& limits) : m_limits(limits), m_last_received(Clock::now()) {}

SshSession::~SshSession()
{
    // The event holds the session's socket until the session is taken out of it.
    if (m_event && m_handle)
        ssh_event_remove_session(m_event.get(), m_handle.get());
}

// m_last_received is updated only when input, hangup or error is seen. Write readiness alone never
// resets the inactivity clock.
SshSession::WaitOutcome SshSession::wait_for_socket(Clock::time_point deadline)
{
    int fd = ssh_get_fd(m_handle.get());
    if (fd < 0)
        return WaitOutcome::Failed;
    // The wait always includes input. It adds POLLOUT only while libssh holds unsent bytes, so an
    // idle but writable socket does not wake the loop again and again.
    short events = POLLIN;
    if (ssh_get_poll_flags(m_handle.get()) & SSH_WRITE_PENDING)
        events |= POLLOUT;
    for (;;) {
        // Whichever limit comes first wins. For example, with 40 s left to the deadline, a 60 s
        // inactivity limit and the last input 50 s ago, the wait expires after 10 s.
        auto until = std::min(deadline, m_last_received + m_limits.inactivity);
        if (Clock::now() >= until)
            return WaitOutcome::Expired;
        pollfd entry{fd, events, 0};
        int rc = ::poll(&entry, 1, poll_timeout(until));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return WaitOutcome::Failed;
        // A timeout loops back to the clock check, which then returns Expired.
        if (rc == 0)
            continue;
        if (entry.revents & (POLLIN | POLLHUP | POLLERR))
            m_last_received = Clock::now();
        // Ready is returned for write readiness alone as well, so pump can flush.
        return WaitOutcome::Ready;
    }
}

bool SshSession::pump()
{
    // A recorded failure is sticky: after the first connection error, libssh is never polled
    // again.
    if (m_failure)
        return false;
    // The zero timeout means this never blocks, because wait_for_socket does the waiting. The
    // channel callbacks run inside this call and append to m_events.
    int rc = ssh_event_dopoll(m_event.get(), 0);
    if (rc == SSH_ERROR || !ssh_is_connected(m_handle.get())) {
        char const* text = ssh_get_error(m_handle.get());
        // When libssh has its own error text, it is kept as the nested cause.
        m_failure = text && *text ? Error("SSH connection lost", Error(text))
                                  : Error("SSH connection lost");
        return false;
    }
    return true;
}

size_t SshSession::take_pending(std::span<char> buffer)
{
    // The copy starts at m_pending_position and is bounded by both sizes. For example, 10 pending
    // bytes read with a 4-byte buffer come out as 4, 4 and then 2.
    size_t count = std::min(buffer.size(), m_pending.size() - m_pending_position);
    std::memcpy(buffer.data(), m_pending.data() + m_pending_position, count);
    m_pending_position += count;
    return count;
}

Result<size_t> SshSession::read(std::span<char> buffer)
{
    // An empty buffer returns 0 before the lock is taken or any queued event is consumed.
    if (buffer.empty())
        return size_t(0);
    std::lock_guard guard(m_lock);
    // Leftover bytes are served before m_closed is checked, so data already received is still
    // readable after close().
    if (m_pending_position < m_pending.size())
        return take_pending(buffer);
    if (m_closed)
        return size_t(0);

    // Each call gets its own io deadline. Resetting m_last_received measures inactivity from the
    // start of this call rather than from earlier traffic.
    auto deadline = Clock::now() + m_limits.io;
    m_last_received = Clock::now();
    for (;;) {
        while (!m_events.empty()) {
            ChannelEvent event = std::move(m_events.front());
            m_events.pop_front();
            switch (event.kind) {
            case ChannelEvent::Kind::Data:
                // An empty data event is skipped rather than returned, because a 0 return would
                // mean end of output.
                if (event.data.empty())
                    break;
                m_pending = std::move(event.data);
                m_pending_position = 0;
                return take_pending(buffer);
            case ChannelEvent::Kind::ExitStatus:
                // An exit status of 0 does not end the output; only a Close event does.
                if (event.status != 0)
                    return Error("remote Git command exited with status " +
                                 std::to_string(event.status));
                break;
            case ChannelEvent::Kind::ExitSignal:
            case ChannelEvent::Kind::Failure:
                return Error("remote rejected or terminated the Git command");
            case ChannelEvent::Kind::Close:
                m_end_of_output = true;
                break;
            }
        }
        // A lost connection brings no more messages, which ends the output like a close: the
        // Git protocol itself tells a complete answer from a cut one.
        if (m_end_of_output || m_failure)
            return size_t(0);
        // A timeout is returned as an error. A connection error lands in m_failure, and the check
        // above turns it into end of output on the next pass.
        TRY(wait_and_pump(deadline, "SSH read timed out"));
    }
}

Result<void> SshSession::wait_and_pump(Clock::time_point deadline, char const* timed_out)
{
    // Only Expired becomes an error. Ready and Failed both go on to pump, which records a broken
    // connection in m_failure.
    if (wait_for_socket(deadline) == WaitOutcome::Expired)
        return Error(timed_out);
    pump();
    return {};
}

Result<size_t> SshSession::write(std::span<char const> bytes)
{
    if (bytes.empty())
        return size_t(0);
    std::lock_guard guard(m_lock);
    if (m_closed)
        return Error("SSH session is closed");

    // The write has its own io deadline and inactivity window, just as read does.
    auto deadline = Clock::now() + m_limits.io;
    m_last_received = Clock::now();
    size_t written = 0;
    for (;;) {
        if (m_failure)
            return *m_failure;
        if (written < bytes.size()) {
            // Each call passes at most 1 << 30 bytes, which keeps the length within uint32_t.
            auto chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - written, 1u << 30));
            int rc = ssh_channel_write(m_channel.get(), bytes.data() + written, chunk);
            if (rc == SSH_ERROR) {
                char const* text = ssh_get_error(m_handle.get());
                return Error(text && *text ? text : "SSH channel write failed");
            }
            // The channel may take fewer bytes than offered, or none at all. The loop then waits
            // and offers the rest.
            if (rc > 0)
                written += static_cast<size_t>(rc);
        }
        // The bytes count as sent once libssh has handed them all to the socket.
        if (written == bytes.size() && !(ssh_get_poll_flags(m_handle.get()) & SSH_WRITE_PENDING))
            return bytes.size();
        // A connection error set by pump is returned by the m_failure check at the top of the next
        // pass.
        TRY(wait_and_pump(deadline, "SSH write timed out"));
    }
}

void SshSession::close()
{
    std::lock_guard guard(m_lock);
    // A second call returns here, without touching libssh again.
    if (m_closed)
        return;
    // The flag is set before any teardown, so a shutdown that fails part way still leaves the
    // session closed for read and write.
    m_closed = true;
    // There is nothing to send when the session was never connected or the connection is already
    // lost.
    if (!m_handle || !ssh_is_connected(m_handle.get()))
        return;
    auto deadline = Clock::now() + m_limits.close;
    m_last_received = Clock::now();
    if (m_channel && ssh_channel_is_open(m_channel.get()))
        ssh_channel_close(m_channel.get());
    // This flushes the channel close message before disconnecting, within the close limit. It
    // stops early on expiry, a wait failure or a connection error.
    while (ssh_get_poll_flags(m_handle.get()) & SSH_WRITE_PENDING) {
        if (wait_for_socket(deadline) != WaitOutcome::Ready || !pump())
            break;
    }
    ssh_session_set_disconnect_message(m_handle.get(), "Git operation finished");
    ssh_disconnect(m_handle.get());
    // Disconnecting frees the session's channels.
    (void)m_channel.release();
}

// These run inside libssh calls such as pump() and only queue events for read(). The userdata
// field set in start_command is passed back to them as `self`.
int SshSession::on_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr,
                        void* self) noexcept
{
    // The command's standard error is not shown: Git reports what matters in the protocol.
    if (!is_stderr && length > 0) {
        auto* session = static_cast<SshSession*>(self);
        session->m_events.push_back(
            {ChannelEvent::Kind::Data, std::string(static_cast<char*>(data), length)});
    }
    // Returning the full length tells libssh that every byte was consumed, including stderr bytes
    // that were dropped.
    return static_cast<int>(length);
}

// A non-zero status here becomes an error at the read that dequeues it.
void SshSession::on_exit_status(ssh_session, ssh_channel, int status, void* self) noexcept
{
    static_cast<SshSession*>(self)->m_events.push_back(
        {ChannelEvent::Kind::ExitStatus, {}, status});
}

// The signal name and text are discarded; read() reports every signal the same way.
void SshSession::on_exit_signal(ssh_session, ssh_channel, char const*, int, char const*,
                                char const*, void* self) noexcept
{
    static_cast<SshSession*>(self)->m_events.push_back({ChannelEvent::Kind::ExitSignal, {}});
}

void SshSession::on_close(ssh_session, ssh_channel, void* self) noexcept
{
    static_cast<SshSession*>(self)->m_events.push_back({ChannelEvent::Kind::Close, {}});
}

// Runs a non-blocking libssh step of the connection until it stops asking to be called again.
template<typename Step>
Result<int> SshSession::drive(Step step, int again, Clock::time_point deadline)
{
    for (;;) {
        int rc = step();
        // Any code other than `again`, success or failure, is returned for the caller to
        // interpret.
        if (rc != again)
            return rc;
        switch (wait_for_socket(deadline)) {
        case WaitOutcome::Expired:
            return Error(timed_out_message);
        case WaitOutcome::Failed:
            return Error("SSH connection failed");
        case WaitOutcome::Ready:
            break;
        }
    }
}

Result<std::shared_ptr<SshSession>> connect_ssh(SshTarget const& target, SshLimits const& limits)
{
    // The known-hosts path is found before the connect deadline starts to run.
    auto known_hosts_path = TRY(HostTrust::user_known_hosts_path());
    // One deadline covers every setup phase that follows, including host trust and the agent.
    auto const deadline = Clock::now() + limits.connect;
    ensure_libssh_initialized();

    // This uses new rather than make_shared because the constructor is private and only this
    // friend function may call it.
    std::shared_ptr<SshSession> session(new SshSession(limits));
    session->m_socket = TRY(connect_tcp(target.host, target.port, deadline));
    session->m_handle.reset(ssh_new());
    ssh_session handle = session->m_handle.get();
    if (!handle)
        return Error("cannot create an SSH session");

    // Never read ~/.ssh/config; the agent is the only source of identities. No known-hosts
    // file is shown to libssh: it would move the algorithms a file already holds for the host to
    // the front, and the host key algorithms stay in the library's own order (ed25519 first).
    // Trust is decided by HostTrust alone, after the handshake.
    int no = 0;
    int fd = session->m_socket.get();
    int port = target.port;
    // The connect limit is rounded up to whole seconds, with a minimum of 1: 2500 ms gives 3, and
    // 300 ms gives 1.
    long timeout_seconds =
        std::max<long>(1, std::chrono::ceil<std::chrono::seconds>(limits.connect).count());
    ssh_options_set(handle, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(handle, SSH_OPTIONS_FD, &fd);
    ssh_options_set(handle, SSH_OPTIONS_HOST, target.host.c_str());
    ssh_options_set(handle, SSH_OPTIONS_PORT, &port);
    ssh_options_set(handle, SSH_OPTIONS_USER, target.user.c_str());
    ssh_options_set(handle, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(handle, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(handle, SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    ssh_options_set(handle, SSH_OPTIONS_PASSWORD_AUTH, &no);
    ssh_options_set(handle, SSH_OPTIONS_KBDINT_AUTH, &no);
    ssh_options_set(handle, SSH_OPTIONS_GSSAPI_AUTH, &no);
    // In non-blocking mode each handshake or authentication step returns its "again" code, which
    // is what drive() waits on.
    ssh_set_blocking(handle, 0);

    int rc = TRY(session->drive([&] { return ssh_connect(handle); }, SSH_AGAIN, deadline));
    if (rc != SSH_OK)
        return Error(ssh_get_error(handle));

    ssh_key presented = nullptr;
    if (ssh_get_server_publickey(handle, &presented) != SSH_OK || !presented)
        return Error("the server presented no host key");
    // Owning the key frees it on every return path below.
    SshKeyPtr server_key(presented);
    auto trusted = HostTrust(known_hosts_path, target.host, target.port, deadline)
                       .check_server_key(server_key.get());
    if (trusted.is_error() && trusted.error().has_own(DeadlineCallRefusal::TimedOut))
        return Error(timed_out_message);
    // Any other trust failure, such as an unknown or changed key, is returned unchanged.
    TRY(std::move(trusted));

    // The agent is contacted only after the host key has passed, so its identities are never
    // offered to an unverified server.
    FileDescriptor agent = TRY(connect_agent(deadline));
    // libssh closes the descriptor it is given; ours stays open for the watchdog.
    int agent_for_libssh = ::fcntl(agent.get(), F_DUPFD_CLOEXEC, 0);
    if (agent_for_libssh < 0 || ssh_set_agent_socket(handle, agent_for_libssh) != SSH_OK) {
        // Taking ownership of the duplicate closes it on this error path.
        FileDescriptor unused(agent_for_libssh);
        return Error(no_agent_message);
    }
    {
        // The watchdog is held in an optional so that a failure to start its thread
        // (std::system_error) becomes an ordinary error.
        std::optional<AgentWatchdog> watchdog;
        try {
            watchdog.emplace(agent.get(), deadline);
        } catch (std::system_error const&) {
            return Error("cannot watch the SSH agent connection");
        }
        // The watchdog lives only for this block. It is stopped and joined before the agent
        // descriptor is closed at the end of the function.
        rc = TRY(session->drive([&] { return ssh_userauth_agent(handle, target.user.c_str()); },
                                SSH_AUTH_AGAIN, deadline));
    }
    // When the watchdog shut the agent socket down, authentication ends with an error. The clock
    // check reports that case as a timeout.
    if (Clock::now() >= deadline)
        return Error(timed_out_message);
    if (rc == SSH_AUTH_ERROR)
        return Error(ssh_get_error(handle));
    // A partial or denied answer means the server accepted none of the agent's keys.
    if (rc != SSH_AUTH_SUCCESS)
        return Error("SSH agent has no accepted public-key identity");

    TRY(session->start_command(target.command, deadline));
    return session;
}

Result<void> SshSession::start_command(std::string const& command, Clock::time_point deadline)
{
    ssh_session handle = m_handle.get();
    m_channel.reset(ssh_channel_new(handle));
    if (!m_channel)
        return Error(ssh_get_error(handle));
    ssh_channel channel = m_channel.get();

    // m_callbacks is a session member because libssh keeps using the struct after this call.
    ssh_callbacks_init(&m_callbacks);
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = on_data;
    m_callbacks.channel_exit_status_function = on_exit_status;
    m_callbacks.channel_exit_signal_function = on_exit_signal;
    m_callbacks.channel_close_function = on_close;
    ssh_set_channel_callbacks(channel, &m_callbacks);

    int rc = TRY(drive([&] { return ssh_channel_open_session(channel); }, SSH_AGAIN, deadline));
    if (rc != SSH_OK)
        return Error(ssh_get_error(handle));
    rc = TRY(drive([&] { return ssh_channel_request_exec(channel, command.c_str()); }, SSH_AGAIN,
                   deadline));
    // A refusal of the command is the command's outcome, not a connection failure: the first
    // read reports it, like a command that was killed.
    bool refused = rc != SSH_OK && ssh_get_error_code(handle) == SSH_REQUEST_DENIED &&
                   ssh_is_connected(handle) && ssh_channel_is_open(channel);
    if (rc != SSH_OK && !refused)
        return Error(ssh_get_error(handle));
    // The queued Failure makes the first read return the refusal error.
    if (refused)
        m_events.push_back({ChannelEvent::Kind::Failure, {}});
    // The event is created only after the command starts. pump() polls through it, and the
    // destructor removes the session from it.
    m_event.reset(ssh_event_new());
    if (!m_event || ssh_event_add_session(m_event.get(), handle) != SSH_OK)
        return Error("cannot watch the SSH connection");
    return {};
}

} // namespace git_client
