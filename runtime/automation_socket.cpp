#include "runtime/automation_socket.h"

#include "base/errno_text.h"
#include "runtime/line_framer.h"
#include "runtime/readiness_watcher.h"
#include "runtime/rpc_method_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace zarn_automation {

using git_client::Error;
using git_client::FileDescriptor;
using git_client::Result;
namespace fs = std::filesystem;

namespace {

constexpr size_t read_chunk_bytes = 64 * 1024;
// A pass reads at most this much from one client, so a flood cannot hold up the frames.
constexpr size_t max_read_per_pass = 256 * 1024;
// Out of descriptors, accepting is tried again after this long.
constexpr auto accept_retry = std::chrono::seconds(1);

// Says why on a connection about to be closed; a peer that cannot take it now simply sees the
// close.
void send_farewell(int fd, std::string_view why)
{
    std::string const line = error_line(nullptr, {RpcErrorCode::InvalidRequest, std::string(why)});
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Clients are held to half the descriptors the process may open, so that the window keeps
// enough for the repositories and files it opens itself.
size_t client_capacity(size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return std::max<size_t>(1, std::min<size_t>(wanted, limit.rlim_cur / 2));
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The folder must be a real directory of ours that nobody else can enter.
Result<void> ensure_private_folder(fs::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::from_errno("cannot create socket folder " + folder.string(), errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return Error::from_errno("cannot inspect socket folder " + folder.string(), errno);
    if (!S_ISDIR(st.st_mode))
        return Error("socket folder " + folder.string() + " is not a directory");
    if (st.st_uid != ::geteuid())
        return Error("socket folder " + folder.string() + " belongs to another user");
    if ((st.st_mode & 07777) != 0700)
        return Error("socket folder " + folder.string() + " is open to other users");
    return {};
}

// A socket left by a process that ended is replaced; a live one or any other file is not.
Result<void> remove_stale_socket(fs::path const& path, sockaddr_un const& address)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISSOCK(st.st_mode))
        return Error(path.string() + " exists and is not a socket");
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.is_open() &&
        ::connect(probe.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0)
        return Error("another process is serving " + path.string());
    if (::unlink(path.c_str()) != 0)
        return Error::from_errno("cannot remove stale socket " + path.string(), errno);
    return {};
}

} // namespace

struct AutomationSocketServer::Client {
    FileDescriptor fd;
    LineFramer framer;
    std::string output;
    size_t output_sent = 0;
    size_t max_pending_output = 0;
    bool closed = false;
    // Lines received after a state-changing call wait for the frame it needs.
    bool lines_waiting = false;
    bool input_ended = false;
    // When the line the client is in the middle of began; none between lines.
    std::optional<Clock::time_point> line_started;

    Client(FileDescriptor socket, size_t max_line_bytes, size_t max_output)
        : fd(std::move(socket)), framer(max_line_bytes), max_pending_output(max_output)
    {
    }

    size_t pending() const { return output.size() - output_sent; }

    void drop()
    {
        closed = true;
        fd.reset();
        output.clear();
        output_sent = 0;
    }

    // Queues `text` and writes what the socket takes now. A client whose unread answers
    // would pass the limit has stopped reading: it is dropped instead.
    void send(std::string_view text)
    {
        if (closed)
            return;
        if (pending() + text.size() > max_pending_output) {
            drop();
            return;
        }
        output.append(text);
        flush();
    }

    void flush()
    {
        while (!closed && pending() > 0) {
            ssize_t sent = ::send(fd.get(), output.data() + output_sent, pending(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    drop();
                return;
            }
            output_sent += static_cast<size_t>(sent);
        }
        if (pending() == 0) {
            output.clear();
            output_sent = 0;
        }
    }
};

Result<sockaddr_un> unix_socket_address(fs::path const& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const& text = path.native();
    if (text.size() >= sizeof(address.sun_path))
        return Error("socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<fs::path> socket_folder_for(std::string_view app_id)
{
    if (!is_plain_file_name(app_id))
        return Error("application id is not a plain file name: " + std::string(app_id));
    char const* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || runtime_dir[0] != '/')
        return Error("XDG_RUNTIME_DIR is not set to an absolute path");
    return fs::path(runtime_dir) / std::string(app_id);
}

Result<fs::path> socket_path_for(std::string_view app_id, pid_t pid)
{
    auto folder = TRY(socket_folder_for(app_id));
    return folder / ("automation-" + std::to_string(pid) + ".sock");
}

Result<std::unique_ptr<AutomationSocketServer>>
AutomationSocketServer::listen(fs::path path, MethodTable const& table, SocketLimits limits)
{
    auto address = TRY(unix_socket_address(path));
    TRY(ensure_private_folder(path.parent_path()));
    TRY(remove_stale_socket(path, address));
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.is_open())
        return Error::from_errno("cannot create automation socket", errno);
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return Error::from_errno("cannot bind automation socket " + path.string(), errno);
    // The folder already keeps others out; the socket's own mode says the same.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
        int saved = errno;
        ::unlink(path.c_str());
        return Error::from_errno("cannot listen on automation socket " + path.string(), saved);
    }
    return std::unique_ptr<AutomationSocketServer>(
        new AutomationSocketServer(std::move(path), std::move(listener), table, limits));
}

AutomationSocketServer::AutomationSocketServer(fs::path path, FileDescriptor listener,
                                               MethodTable const& table, SocketLimits limits)
    : m_path(std::move(path)), m_listener(std::move(listener)), m_table(table), m_limits(limits)
{
    m_limits.max_clients = client_capacity(m_limits.max_clients);
}

AutomationSocketServer::~AutomationSocketServer()
{
    // Joined before the descriptors it waits on are closed.
    m_watcher.reset();
    // Notifiers the application still holds see closed clients and send nothing.
    for (auto& client : m_clients)
        client->drop();
    ::unlink(m_path.c_str());
}

void AutomationSocketServer::start_watcher(std::function<void()> wake)
{
    if (m_watcher)
        return;
    m_watcher = zarn_ui::ReadinessWatcher::start(std::move(wake));
    publish_poll_set();
}

void AutomationSocketServer::accept_clients()
{
    if (m_accept_paused_until && Clock::now() < *m_accept_paused_until)
        return;
    m_accept_paused_until.reset();
    for (;;) {
        FileDescriptor socket(
            ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.is_open()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_accept_paused_until = Clock::now() + accept_retry;
            return;
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != m_limits.allowed_uid) {
            send_farewell(socket.get(), "automation is only served to the user running the window");
            continue;
        }
        // Refused at once rather than left waiting in the backlog until the caller gives up.
        if (m_clients.size() >= m_limits.max_clients) {
            send_farewell(socket.get(), "too many automation clients are connected (" +
                                            std::to_string(m_limits.max_clients) + ")");
            continue;
        }
        m_clients.push_back(std::make_shared<Client>(std::move(socket), m_limits.max_line_bytes,
                                                     m_limits.max_pending_output));
    }
}

void AutomationSocketServer::drop_stalled_clients()
{
    auto const now = Clock::now();
    for (auto const& client : m_clients) {
        if (client->closed || !client->line_started ||
            now - *client->line_started < m_limits.max_line_stall)
            continue;
        // Said only between answers, so that it never lands inside one half written.
        if (client->pending() == 0)
            send_farewell(client->fd.get(), "the request line was not finished in time");
        client->drop();
    }
}

std::optional<AutomationSocketServer::Clock::time_point>
AutomationSocketServer::next_deadline() const
{
    std::optional<Clock::time_point> next = m_accept_paused_until;
    for (auto const& client : m_clients) {
        if (!client->line_started)
            continue;
        auto const deadline = *client->line_started + m_limits.max_line_stall;
        if (!next || deadline < *next)
            next = deadline;
    }
    return next;
}

void AutomationSocketServer::read_client(Client& client)
{
    std::string chunk(read_chunk_bytes, '\0');
    size_t read_this_pass = 0;
    while (!client.closed && !client.input_ended && read_this_pass < max_read_per_pass &&
           client.framer.buffered_bytes() <= m_limits.max_line_bytes) {
        ssize_t got = ::recv(client.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                client.drop();
            return;
        }
        if (got == 0) {
            // The client finished sending: its last line ends here, and it is let go once
            // everything it asked for is answered and written.
            if (client.framer.has_partial_line())
                client.framer.feed("\n");
            client.input_ended = true;
            client.line_started.reset();
            return;
        }
        read_this_pass += static_cast<size_t>(got);
        std::string_view const bytes(chunk.data(), static_cast<size_t>(got));
        client.framer.feed(bytes);
        // The clock runs from the first byte of the line still unfinished.
        if (!client.framer.inside_line())
            client.line_started.reset();
        else if (!client.line_started || bytes.find('\n') != std::string_view::npos)
            client.line_started = Clock::now();
    }
}

bool AutomationSocketServer::serve_client(Client& client)
{
    client.lines_waiting = false;
    std::weak_ptr<Client> weak;
    for (auto const& held : m_clients) {
        if (held.get() == &client)
            weak = held;
    }
    Notifier notify = [weak](std::string_view method, Json const& params) {
        if (auto target = weak.lock())
            target->send(notification_line(method, params));
    };
    while (!client.closed) {
        auto frame = client.framer.next();
        if (!frame)
            return false;
        if (frame->kind == LineFramer::Frame::Kind::TooLong) {
            client.send(MethodTable::oversized_line_response(m_limits.max_line_bytes));
            continue;
        }
        auto answer = m_table.handle_line(frame->text, notify);
        if (answer.line)
            client.send(*answer.line);
        if (answer.changed_state) {
            client.lines_waiting = true;
            return true;
        }
    }
    return false;
}

ServiceResult AutomationSocketServer::service()
{
    accept_clients();
    ServiceResult result = ServiceResult::Idle;
    // Serving may call back into the application, which may send notifications to any
    // client; the list itself only changes here.
    auto clients = m_clients;
    for (auto& client : clients) {
        read_client(*client);
        if (result == ServiceResult::Idle && !client->closed && serve_client(*client))
            result = ServiceResult::ChangedState;
        client->flush();
        if (client->input_ended && !client->lines_waiting && client->pending() == 0)
            client->drop();
    }
    drop_stalled_clients();
    std::erase_if(m_clients, [](auto const& client) { return client->closed; });
    publish_poll_set();
    return result;
}

void AutomationSocketServer::publish_poll_set()
{
    if (!m_watcher)
        return;
    std::vector<pollfd> fds;
    // Past the limit a connection is still taken, to be told so and closed.
    if (!m_accept_paused_until)
        fds.push_back({m_listener.get(), POLLIN, 0});
    for (auto const& client : m_clients) {
        short events = 0;
        if (!client->input_ended && client->framer.buffered_bytes() <= m_limits.max_line_bytes)
            events |= POLLIN;
        if (client->pending() > 0)
            events |= POLLOUT;
        fds.push_back({client->fd.get(), events, 0});
    }
    // The watcher itself ignores a set it already watches, as the event loop passes here on
    // every frame; a passing deadline wakes the loop as a ready descriptor would.
    m_watcher->watch(std::move(fds), next_deadline());
}

} // namespace zarn_automation
