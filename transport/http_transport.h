#pragma once

#include "base/result.h"
#include "transport/credential_scope.h"
#include "transport/http_lock.h"
#include "url/url.h"

#include <chrono>
#include <cstdint>
#include <git2.h>
#include <git2/sys/transport.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

class HttpClient;
class HttpResponse;

// Time limits and sizes of the HTTP transport. Tests shorten them; the defaults are the
// shipped values.
struct HttpTransportLimits {
    std::chrono::milliseconds operation_budget{180'000}; // all HTTP traffic of one operation
    std::chrono::milliseconds request_timeout{60'000};   // one request, connect to last byte
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds helper_budget{5'000}; // all credential helpers of one challenge
    size_t max_upload = 268'435'456;                // 256 MiB of POST body
    uint64_t max_response = 2'147'483'648;          // 2 GiB of response body per stream
};

// libgit2 transport factory for "http" and "https" remotes. `payload` may point at an
// HttpTransportLimits; without one the shipped limits apply.
int http_transport_factory(git_transport** out, git_remote* owner, void* payload) noexcept;

// The libgit2 code that goes with an HTTP transport error, as the error carries it:
// GIT_ECERTIFICATE for a refused certificate, GIT_EAUTH for rejected credentials, GIT_ERROR
// otherwise.
int http_error_code(Error const& error);

struct HttpCredentials {
    std::string username;
    std::string password;
};

// What every stream of one transport instance shares: the remote it talks to, the matched
// credential scope, the credentials once known, and the deadline of the whole operation.
struct HttpState {
    std::string url_text;
    url::Url base_url;
    CredentialScope scope;
    std::optional<HttpCredentials> credentials;
    bool credentials_tried = false;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<HttpClient> client;
    HttpTransportLimits limits;
};

using SharedHttpState = std::shared_ptr<PoisoningLock<HttpState>>;

enum class GitRequestKind : uint8_t {
    Advertisement = 0, // GET info/refs?service=...
    Post = 1,          // POST <service>
};

// Sends one smart-HTTP request for `service` ("git-upload-pack" or "git-receive-pack"),
// answering at most one authentication challenge per state. Returns the response with its
// body unread, or the transport's error.
[[nodiscard]] Result<std::unique_ptr<HttpResponse>>
send_git_request(HttpState& state, std::string const& service, GitRequestKind kind,
                 std::shared_ptr<std::string const> body);

// One protocol step: the advertisement, or a POST whose body libgit2 writes before reading.
class HttpStream {
  public:
    HttpStream(SharedHttpState state, std::string service, std::unique_ptr<HttpResponse> response,
               HttpTransportLimits const& limits);
    ~HttpStream();
    HttpStream(HttpStream const&) = delete;
    HttpStream& operator=(HttpStream const&) = delete;

    // Appends request body bytes; refused once the request went out or past the upload limit.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    // Sends the POST on the first call, then hands out response body bytes; 0 at the end.
    [[nodiscard]] Result<size_t> read(char* buffer, size_t size);

    std::string const& service() const { return m_service; }

  private:
    SharedHttpState m_state;
    std::string m_service;
    std::unique_ptr<HttpResponse> m_response;
    size_t m_max_upload;
    uint64_t m_max_response;
    std::string m_body;
    bool m_sent = false;
    uint64_t m_received = 0;
};

// The subtransport of one libgit2 transport instance.
class HttpSubtransport {
  public:
    HttpSubtransport(std::vector<CredentialScope> scopes, std::shared_ptr<HttpClient> client,
                     HttpTransportLimits limits);
    ~HttpSubtransport();
    HttpSubtransport(HttpSubtransport const&) = delete;
    HttpSubtransport& operator=(HttpSubtransport const&) = delete;

    // A new stream for `service`; the advertisement services send their request now.
    [[nodiscard]] Result<std::unique_ptr<HttpStream>> action(std::string_view url_text,
                                                             git_smart_service_t service);
    // Nothing to do: the state lives until the subtransport is freed.
    [[nodiscard]] Result<void> close() { return {}; }

  private:
    [[nodiscard]] Result<SharedHttpState> ensure_state(std::string_view url_text);

    std::vector<CredentialScope> m_scopes;
    std::shared_ptr<HttpClient> m_client;
    HttpTransportLimits m_limits;
    PoisoningLock<SharedHttpState> m_state;
};

// Builds the subtransport for `remote` from this thread's transport context: checks
// http.sslVerify, loads http.sslCAInfo, makes the client and the credential scopes.
[[nodiscard]] Result<std::unique_ptr<HttpSubtransport>>
create_http_subtransport(git_remote* remote, HttpTransportLimits const& limits);

} // namespace git_client
