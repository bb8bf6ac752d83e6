/*
 * Serves scripted HTTP responses from one background thread. The constructor opens a loopback
 * listener and a wake pipe. serve then accepts one connection at a time and passes it to
 * serve_connection, which reads one request, records it under m_mutex, asks the handler for a
 * response and writes it out. Every blocking wait also polls the pipe's read end, so the single
 * byte the destructor writes ends whichever wait is in progress and the thread returns. requests()
 * copies the list under the same mutex, so the test thread may call it at any time.
 */
#include "tests/support/fake_http_server.h"

#include "tests/support/loopback.h"
#include "transport/http_headers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace git_client::testing {

namespace {

// Only the statuses the tests send get their real phrase; any other code gets the word "Status",
// so 500 goes out as "HTTP/1.1 500 Status".
std::string reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Waits for `fd` to become ready for `events`; false when the server stops first.
bool wait_ready(int fd, short events, int wake)
{
    // The wake pipe sits beside `fd`, so one poll returns on whichever is ready first; the loop
    // calls poll again whenever it fails.
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // Any event on the pipe counts as stopping, even when `fd` became ready in the same call,
    // because nothing here ever reads the pipe once it is written.
    return !fds[1].revents;
}

} // namespace

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const
{
    return http_header_value(headers, name);
}

FakeHttpResponse FakeHttpResponse::make(int status, std::string_view content_type,
                                        std::string_view body, std::string_view extra_headers)
{
    // For example, make(404, "text/plain", "gone") gives "HTTP/1.1 404 Not Found\r\nContent-Type:
    // text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone".
    FakeHttpResponse response;
    response.head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    if (!content_type.empty())
        response.head += "Content-Type: " + std::string(content_type) + "\r\n";
    // Counts only `body`, so any `filler` set on the result goes out beyond the announced length.
    response.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response.head += "Connection: close\r\n";
    // Copied verbatim after the fixed headers and before the blank line, so each extra line must
    // already end in "\r\n".
    response.head.append(extra_headers);
    response.head += "\r\n";
    response.head.append(body);
    return response;
}

FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler))
{
    // A backlog of 8 lets clients queue while the single thread is busy with another connection.
    auto listener = listen_on_loopback(8);
    // Nothing has been moved into members yet, so if this throws, the local listener closes itself
    // as the exception leaves.
    if (!listener.socket.is_open() || ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("fake HTTP server could not listen");
    m_listener = std::move(listener.socket);
    m_port = listener.port;
    // The thread starts last, after m_listener and m_port are set, because serve reads them.
    m_thread = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer()
{
    // The flag ends serve's loop between connections. The byte wakes any poll, whether in serve or
    // deep inside a connection, that would otherwise block forever.
    m_stopping = true;
    char byte = 0;
    [[maybe_unused]] auto written = ::write(m_wake[1], &byte, 1);
    // The join comes before closing the pipe, so the thread never polls a closed descriptor.
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string FakeHttpServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const
{
    // The copy is taken under the lock because the server thread appends to the list concurrently.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeHttpServer::serve()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A failed poll is retried at once.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Stopping wins over a client waiting to be accepted.
        if (fds[1].revents)
            return;
        int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // One request per connection: the next client is accepted only after this one is served
        // and closed.
        serve_connection(client);
        ::close(client);
    }
}

void FakeHttpServer::serve_connection(int fd)
{
    std::string received;
    size_t header_end = std::string::npos;
    char buffer[65536];
    // Bytes that arrive after the blank line in the same recv already belong to the body and are
    // kept in `received`.
    while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_ready(fd, POLLIN, m_wake[0]))
            return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        received.append(buffer, static_cast<size_t>(n));
    }

    FakeHttpRequest request;
    std::string_view head(received.data(), header_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t first_space = request_line.find(' ');
    // With "GET /x HTTP/1.1", first_space is 3 and second_space is 6, so the target is substr(4,
    // 2) = "/x".
    size_t second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string_view::npos)
            end = head.size();
        // Lines that parse_http_header_line rejects are skipped, not treated as errors.
        if (auto header = parse_http_header_line(head.substr(position, end - position)))
            request.headers.push_back(std::move(*header));
        position = end + 2;
    }
    // A missing Content-Length means an empty body; no chunked decoding is done.
    size_t content_length = std::stoul(request.header("content-length").value_or("0"));
    // header_end + 4 skips the blank line: if header_end is 40, the body starts at offset 44.
    request.body = received.substr(header_end + 4);
    while (request.body.size() < content_length) {
        if (!wait_ready(fd, POLLIN, m_wake[0]))
            return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.body.append(buffer, static_cast<size_t>(n));
    }

    {
        // The request is recorded before the handler runs, so requests() shows it even when the
        // response is cut short.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    FakeHttpResponse response = m_handler(request);
    if (!send_all(fd, response.head))
        return;
    std::string filler(65536, '0');
    // The filler goes out in chunks of at most 65536 '0' bytes: 150000 is sent as 65536, 65536 and
    // 18928.
    for (size_t left = response.filler; left > 0;) {
        size_t count = std::min(left, filler.size());
        if (!send_all(fd, std::string_view(filler.data(), count)))
            return;
        left -= count;
    }
    if (response.stall)
        wait_for_client_to_leave(fd);
}

bool FakeHttpServer::send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!wait_ready(fd, POLLOUT, m_wake[0]))
            return false;
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void FakeHttpServer::wait_for_client_to_leave(int fd)
{
    char buffer[4096];
    // Whatever the client sends is discarded; the wait ends on end of stream, an error or stop.
    while (wait_ready(fd, POLLIN, m_wake[0])) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

} // namespace git_client::testing
