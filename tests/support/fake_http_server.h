#pragma once

// A scripted HTTP server on 127.0.0.1 for the misbehaviour a real server will not produce
// on purpose: wrong media types, redirects, repeated challenges, stalls, oversized bodies.
// One thread serves one connection at a time, one request per connection.

#include "base/file_descriptor.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace git_client::testing {

struct FakeHttpRequest {
    std::string method;
    std::string target; // "/repo.git/info/refs?service=git-upload-pack"
    std::vector<std::pair<std::string, std::string>> headers; // names in lowercase
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct FakeHttpResponse {
    // The bytes sent first: status line, headers, blank line and any body.
    std::string head;
    // This many further body bytes, sent after `head` as fast as the client takes them.
    size_t filler = 0;
    // After sending, keep the connection open and silent until the client gives up.
    bool stall = false;

    // A complete response with Content-Length and "Connection: close". `extra_headers`
    // are whole lines ending in "\r\n".
    static FakeHttpResponse make(int status, std::string_view content_type, std::string_view body,
                                 std::string_view extra_headers = {});
};

class FakeHttpServer {
  public:
    using Handler = std::function<FakeHttpResponse(FakeHttpRequest const&)>;

    // Listens on a free loopback port; throws std::runtime_error when it cannot.
    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(FakeHttpServer const&) = delete;
    FakeHttpServer& operator=(FakeHttpServer const&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Every request received so far.
    std::vector<FakeHttpRequest> requests() const;

  private:
    void serve();
    void serve_connection(int fd);
    bool send_all(int fd, std::string_view bytes);
    void wait_for_client_to_leave(int fd);

    Handler m_handler;
    FileDescriptor m_listener;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<FakeHttpRequest> m_requests;
    std::thread m_thread;
};

} // namespace git_client::testing
