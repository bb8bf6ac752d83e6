#pragma once

#include "base/c_handle.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct x509_st X509;
extern "C" void X509_free(X509*);

namespace git_client {

using X509Ptr = CHandle<X509, X509_free>;

// Extra trusted root certificates, added to the system's own.
using CaBundle = std::vector<X509Ptr>;

// Reads the PEM bundle at `path` (a regular file of at most `max_size` bytes) and returns
// its certificates. Fails with a message naming the step that went wrong.
[[nodiscard]] Result<CaBundle> load_ca_bundle(std::string const& path, size_t max_size = 4'194'304);

struct HttpClientSettings {
    // Added to the system's trusted roots, never in their place.
    std::shared_ptr<CaBundle const> extra_roots;
    // The PEM file holding the system's roots; curl's built-in default when not set.
    std::optional<std::string> system_roots_file;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds default_request_timeout{60'000};
    std::string user_agent = "git/zarn";
    // Body bytes held back from the reader before the transfer is paused.
    size_t receive_buffer = 64 * 1024;
};

struct HttpRequest {
    enum class Method : uint8_t {
        Get = 0,
        Post = 1,
    };
    Method method = Method::Get;
    std::string url;
    // Complete header lines without line ends ("Accept: text/plain").
    std::vector<std::string> headers;
    // The POST body; shared so a repeated request does not copy it.
    std::shared_ptr<std::string const> body;
    // Covers the whole exchange, from connecting to the last byte of the body.
    std::optional<std::chrono::milliseconds> timeout;
};

// Why a request produced no response (the own code of HttpClient::send's error).
enum class HttpSendFailure : uint8_t {
    Certificate = 0, // the peer's certificate was not trusted or did not match
    TimedOut = 1,    // the request's time limit passed
    Other = 2,       // any other transport failure
};

class HttpClient;

// A response whose status and headers have arrived and whose body is read on demand.
class HttpResponse {
  public:
    // A body not read to its end is handed back to the client, which finishes it before its
    // next request so that the connection can carry that request.
    ~HttpResponse();
    HttpResponse(HttpResponse const&) = delete;
    HttpResponse& operator=(HttpResponse const&) = delete;

    long status() const { return m_status; }
    // Every value of the header `name` (any letter case), in the order received.
    std::vector<std::string> header_values(std::string_view name) const;
    // The first value of the header `name`, if present.
    std::optional<std::string> header(std::string_view name) const;

    // Copies up to `size` body bytes into `buffer`, waiting for the network only when
    // nothing is buffered. Returns 0 at the end of the body; fails when the transfer fails.
    [[nodiscard]] Result<size_t> read(char* buffer, size_t size);

  private:
    friend class HttpClient;
    struct Transfer;
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);

    std::unique_ptr<Transfer> m_transfer;
    long m_status = 0;
};

// A blocking HTTP/1.1 client: certificate verification always on (system roots plus the
// settings' extra roots), redirects never followed, fixed user agent. Connections are kept
// alive between requests of one client, so the requests of one operation share one
// connection. Used by one thread at a time.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
  public:
    // Fails when the underlying library cannot be set up.
    [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // Sends `request` and waits until the response's status and headers have arrived. Fails
    // with an HttpSendFailure as the error's own code.
    [[nodiscard]] Result<std::unique_ptr<HttpResponse>> send(HttpRequest const& request);

    HttpClientSettings const& settings() const { return m_settings; }

  private:
    friend class HttpResponse;
    struct Multi;
    using Clock = std::chrono::steady_clock;
    using Transfer = HttpResponse::Transfer;
    HttpClient(HttpClientSettings settings, std::unique_ptr<Multi> multi);

    // A transfer with every option of `request` set, not yet started.
    [[nodiscard]] Result<std::unique_ptr<Transfer>> prepare(HttpRequest const& request,
                                                            std::chrono::milliseconds timeout);
    // Runs every transfer until `ready` holds; false when `deadline` passes first or the
    // library fails.
    bool run_transfers(std::function<bool()> const& ready, Clock::time_point deadline);

    // Runs the transfers until `transfer` has something for its reader or has ended.
    enum class WaitFor : uint8_t {
        Headers = 0,
        Body = 1,
    };
    void drive(Transfer& transfer, WaitFor what);

    // Takes over a transfer whose reader left before the end of its body.
    void retire(std::unique_ptr<Transfer> transfer) noexcept;
    // Lets the retired transfers end (their bodies are dropped) until `deadline`, so their
    // connections become free again; the ones still running then are cut.
    void finish_retired(Clock::time_point deadline);

    HttpClientSettings m_settings;
    std::unique_ptr<Multi> m_multi;
    // Destroyed before m_multi: each leaves the multi handle as it goes.
    std::vector<std::unique_ptr<Transfer>> m_retired;
};

} // namespace git_client
