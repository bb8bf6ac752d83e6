/*
 * Connects to a window's automation Unix socket, sends JSON-RPC request lines and reads the
 * answers. find_newest_socket picks a socket by trying to connect to it. Each client numbers its
 * requests from its own counter. wait_for_response pulls messages through next_message, which
 * keeps received bytes in a line framer and parses one complete line at a time, passing
 * notifications that arrive before the matching response to a callback.
 */
#include "runtime/automation_client.h"

#include "runtime/automation_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace zarn_automation {

using git_client::Error;
using git_client::FileDescriptor;
using git_client::Result;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Answers can be large (the resource tree of a big repository).
constexpr size_t max_answer_line_bytes = 256 * 1024 * 1024;

Result<FileDescriptor> connect_socket(fs::path const& path)
{
    auto address = TRY(unix_socket_address(path));
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open())
        return Error::from_errno("cannot create socket", errno);
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return Error::from_errno("cannot connect to " + path.string(), errno);
    return socket;
}

} // namespace

Result<fs::path> find_newest_socket(fs::path const& folder)
{
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> sockets;
    // If the folder cannot be listed, error is set and reported below. An entry whose type or time
    // cannot be read is skipped or sorts last instead.
    for (auto const& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("automation-") || !name.ends_with(".sock"))
            continue;
        std::error_code ignored;
        if (!entry.is_socket(ignored))
            continue;
        sockets.emplace_back(entry.last_write_time(ignored), entry.path());
    }
    if (error)
        return Error("no running window offers automation (" + folder.string() + ": " +
                     error.message() + ")");
    // Sorting newest first means the first socket that accepts a connection is chosen. The probe
    // connection is not kept.
    std::sort(sockets.begin(), sockets.end(),
              [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto const& [when, path] : sockets) {
        if (connect_socket(path).is_ok())
            return path;
    }
    return Error("no running window offers automation in " + folder.string() +
                 " (start it with --automation-socket)");
}

AutomationClient::AutomationClient(FileDescriptor socket)
    : m_socket(std::move(socket)), m_framer(max_answer_line_bytes)
{
}

Result<AutomationClient> AutomationClient::connect(fs::path const& path)
{
    return AutomationClient(TRY(connect_socket(path)));
}

Result<Json> AutomationClient::send_request(std::string_view method, Json const& params)
{
    // Ids start at 1 for each client. The counter advances even when the send fails.
    Json id = m_next_id++;
    std::string line = request_line(id, method, params);
    std::string_view rest = line;
    // send may take only part of the line, so the rest is resent until it is all written; an
    // interrupted call is retried.
    while (!rest.empty()) {
        // MSG_NOSIGNAL: a window that went away is an error here, not a signal.
        ssize_t sent = ::send(m_socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("cannot send the request", errno);
        }
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    return id;
}

Result<Json> AutomationClient::next_message(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        // Lines already buffered by an earlier recv are returned without polling.
        if (auto frame = m_framer.next()) {
            if (frame->kind == LineFramer::Frame::Kind::TooLong)
                return Error("the answer is too long");
            auto parsed = Json::parse(frame->text, nullptr, false);
            if (parsed.is_discarded())
                return Error("the server sent a line that is not JSON");
            return parsed;
        }
        // ceil keeps a sub-millisecond remainder positive, so it still polls once. The message
        // uses integer division, so a 1500 ms timeout reports "1 s".
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Error("no answer within " + std::to_string(timeout.count() / 1000) + " s");
        pollfd fd{m_socket.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return Error::from_errno("cannot wait for the answer", errno);
        if (ready <= 0)
            continue;
        ssize_t got = ::recv(m_socket.get(), chunk.data(), chunk.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("cannot read the answer", errno);
        }
        if (got == 0)
            return Error("the window closed the connection");
        m_framer.feed(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
}

Result<Json>
AutomationClient::wait_for_response(Json const& id, std::chrono::milliseconds timeout,
                                    std::function<void(Json const&)> const& on_notification)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each pass gets what is left of the overall deadline, clamped to zero. Once that deadline
        // has passed, only an already buffered line can still be returned.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto message = TRY(next_message(std::max(left, std::chrono::milliseconds(0))));
        if (!message.is_object())
            continue;
        // A null id also ends the wait, since the server's farewell before closing a connection
        // carries no id.
        if (message.contains("id") && (message["id"] == id || message["id"].is_null()))
            return message;
        // An object whose id does not match and that has no method is dropped.
        if (message.contains("method") && on_notification)
            on_notification(message);
    }
}

} // namespace zarn_automation
