/*
 * Connects libgit2's smart-transport callbacks to an HTTP client. http_transport_factory builds an
 * HttpSubtransport from the remote's configuration, and git_transport_smart wraps it through
 * adopt_subtransport. The first action creates one HttpState behind a PoisoningLock, and every
 * stream of that transport shares it. Advertisement streams send their GET at once; POST streams
 * buffer writes and send on their first read. send_git_request enforces the operation deadline and
 * answers one 401 with Basic credentials. The C callbacks turn Result errors and exceptions into
 * libgit2 return codes through set_transport_error.
 */
#include "transport/http_transport.h"

#include "base/utf8.h"
#include "git2/git2.h"
#include "transport/http_client.h"
#include "transport/http_credentials.h"
#include "transport/transport.h"

#include <algorithm>
#include <limits>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <type_traits>

namespace git_client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char certificate_failed[] = "Git HTTPS certificate verification failed";
constexpr char credentials_rejected[] =
    "authentication failed: Git server rejected the supplied credentials";

std::string base64(std::string_view bytes)
{
    // One character per input bit group of 4 per started 3-byte block, plus one for the NUL that
    // EVP_EncodeBlock writes; e.g. 5 bytes give 4*((5+2)/3)+1 = 9.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<unsigned char const*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    // The returned length excludes that NUL, so the resize drops it; a negative length gives an
    // empty string.
    encoded.resize(static_cast<size_t>(std::max(length, 0)));
    return encoded;
}

// The authorization header for HTTP Basic: base64 of "user:password".
std::string basic_authorization(HttpCredentials const& credentials)
{
    // The plain "user:password" pair is wiped once encoded; the returned header still carries the
    // encoded form, which send_git_request wipes after sending.
    std::string pair = credentials.username + ":" + credentials.password;
    std::string header = "Authorization: Basic " + base64(pair);
    OPENSSL_cleanse(pair.data(), pair.size());
    return header;
}

// The request URL without any user name (credentials only ever travel in the header):
// the base path without trailing "/", then "/info/refs?service=..." or "/<service>".
std::string request_url(url::Url const& base, std::string const& service, GitRequestKind kind)
{
    // Only scheme, host, port and path are used, so a user name set on base_url never appears
    // here. A missing host yields an empty authority, but ensure_state admits only URLs with a
    // non-empty host.
    std::string text = base.scheme() + "://" + base.host().value_or("");
    if (auto port = base.port())
        text += ":" + std::to_string(*port);
    std::string_view path = base.path();
    // Stripping trailing slashes turns a base path "/repo.git/" into
    // "/repo.git/info/refs?service=git-upload-pack" without a double slash.
    while (path.ends_with('/'))
        path.remove_suffix(1);
    text.append(path);
    if (kind == GitRequestKind::Advertisement)
        text += "/info/refs?service=" + service;
    else
        text += "/" + service;
    return text;
}

std::string service_name(git_smart_service_t service)
{
    switch (service) {
    case GIT_SERVICE_UPLOADPACK_LS:
    case GIT_SERVICE_UPLOADPACK:
        return "git-upload-pack";
    case GIT_SERVICE_RECEIVEPACK_LS:
    case GIT_SERVICE_RECEIVEPACK:
        return "git-receive-pack";
    }
    // Reached only for values outside the listed enumerators.
    return "git-upload-pack";
}

bool is_advertisement(git_smart_service_t service)
{
    // The _LS services are the reference advertisement, sent as a GET; the others are the POST
    // exchange.
    return service == GIT_SERVICE_UPLOADPACK_LS || service == GIT_SERVICE_RECEIVEPACK_LS;
}

// A network-class error with the libgit2 code a caller of fetch or push can act on.
Error git_coded(char const* message, int code)
{
    // http_error_code reads this code back only because its class is GIT_ERROR_NET.
    return Error(message).with_code({ErrorDomain::Git, code, GIT_ERROR_NET});
}

// The transport's message for a request that produced no response.
Error request_failure(Error const& failure)
{
    // Only a certificate failure keeps a libgit2 code; timeouts and other failures end up as
    // GIT_ERROR through http_error_code.
    if (failure.has_own(HttpSendFailure::Certificate))
        return git_coded(certificate_failed, GIT_ECERTIFICATE);
    if (failure.has_own(HttpSendFailure::TimedOut))
        return Error("Git HTTP request timed out");
    return Error("Git HTTP request failed");
}

int report(Error const& error)
{
    // Passes the error to libgit2 as a network-class error, with the code it carries or GIT_ERROR;
    // the callback returns this value.
    return set_transport_error(error, GIT_ERROR_NET, http_error_code(error));
}

int report_exception()
{
    // Used by the catch-all handlers, so any exception is reported as running out of memory.
    return set_transport_error(Error("Git HTTP transport ran out of memory"));
}

// libgit2's view of our objects: its structure first, then the object it stands for.
struct StreamHandle {
    // Must stay the first member. libgit2 holds &parent, and the callbacks cast that pointer back
    // to the whole handle; the standard-layout assertion below keeps this valid.
    git_smart_subtransport_stream parent;
    HttpStream* stream;
};
struct SubtransportHandle {
    git_smart_subtransport parent;
    HttpSubtransport* subtransport;
};
static_assert(std::is_standard_layout_v<StreamHandle> &&
              std::is_standard_layout_v<SubtransportHandle>);

HttpStream& stream_of(git_smart_subtransport_stream* stream)
{
    return *reinterpret_cast<StreamHandle*>(stream)->stream;
}

// *bytes_read is zeroed first, so libgit2 sees zero bytes on every failure path; a successful read
// of 0 marks the end of the response.
int stream_read(git_smart_subtransport_stream* stream, char* buffer, size_t size,
                size_t* bytes_read) noexcept
{
    *bytes_read = 0;
    try {
        auto count = stream_of(stream).read(buffer, size);
        if (count.is_error())
            return report(count.error());
        *bytes_read = count.value();
        return 0;
    } catch (...) {
        return report_exception();
    }
}

// HttpStream::write only buffers, so nothing reaches the network here; the whole buffer is taken,
// or the call fails.
int stream_write(git_smart_subtransport_stream* stream, char const* buffer, size_t length) noexcept
{
    try {
        auto written = stream_of(stream).write(std::string_view(buffer, length));
        if (written.is_error())
            return report(written.error());
        return 0;
    } catch (...) {
        return report_exception();
    }
}

void stream_free(git_smart_subtransport_stream* stream) noexcept
{
    // Takes ownership back from libgit2. The HttpStream is destroyed first, then the handle, as
    // the two unique_ptrs leave scope in reverse order.
    std::unique_ptr<StreamHandle> handle(reinterpret_cast<StreamHandle*>(stream));
    std::unique_ptr<HttpStream> owned(handle->stream);
}

HttpSubtransport& subtransport_of(git_smart_subtransport* subtransport)
{
    return *reinterpret_cast<SubtransportHandle*>(subtransport)->subtransport;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* subtransport,
                        char const* url, git_smart_service_t service) noexcept
{
    *out = nullptr;
    try {
        // A null URL is passed on as an empty string and left to action's checks.
        auto stream = subtransport_of(subtransport).action(url ? url : "", service);
        if (stream.is_error())
            return report(stream.error());
        // The handle is held in a unique_ptr until it is complete. The handle and the HttpStream
        // then both pass to libgit2, which hands them back through stream_free.
        auto handle = std::make_unique<StreamHandle>();
        handle->parent.subtransport = subtransport;
        handle->parent.read = stream_read;
        handle->parent.write = stream_write;
        handle->parent.free = stream_free;
        handle->stream = stream.release_value().release();
        *out = &handle.release()->parent;
        return 0;
    } catch (...) {
        return report_exception();
    }
}

int subtransport_close(git_smart_subtransport* subtransport) noexcept
{
    // close does nothing, so the shared state and any acquired credentials live until
    // subtransport_free.
    auto closed = subtransport_of(subtransport).close();
    if (closed.is_error())
        return report(closed.error());
    return 0;
}

void subtransport_free(git_smart_subtransport* subtransport) noexcept
{
    // Deletes the HttpSubtransport and then the handle that libgit2 held.
    std::unique_ptr<SubtransportHandle> handle(reinterpret_cast<SubtransportHandle*>(subtransport));
    std::unique_ptr<HttpSubtransport> owned(handle->subtransport);
}

// Called by git_transport_smart with the subtransport the factory prepared.
int adopt_subtransport(git_smart_subtransport** out, git_transport*, void* param) noexcept
{
    // param points at the unique_ptr in http_transport_factory's frame. If allocation fails, the
    // subtransport stays with that unique_ptr, which frees it. The nothrow form is used because
    // this noexcept callback has no try block.
    auto& prepared = *static_cast<std::unique_ptr<HttpSubtransport>*>(param);
    auto* handle = new (std::nothrow) SubtransportHandle{};
    if (!handle)
        return report_exception();
    handle->parent.action = subtransport_action;
    handle->parent.close = subtransport_close;
    handle->parent.free = subtransport_free;
    // After this release, the factory's unique_ptr is empty, and libgit2 owns the subtransport
    // through the handle.
    handle->subtransport = prepared.release();
    *out = &handle->parent;
    return 0;
}

} // namespace

int http_error_code(Error const& error)
{
    // Only a Git-domain code of the network class is returned; other classes and uncoded errors
    // give GIT_ERROR.
    if (auto code = error.find_code(ErrorDomain::Git); code && code->git_class == GIT_ERROR_NET)
        return code->value;
    return GIT_ERROR;
}

Result<std::unique_ptr<HttpResponse>> send_git_request(HttpState& state, std::string const& service,
                                                       GitRequestKind kind,
                                                       std::shared_ptr<std::string const> body)
{
    // URL and expected media type stay fixed across attempts. E.g. git-upload-pack expects
    // application/x-git-upload-pack-advertisement for the GET and
    // application/x-git-upload-pack-result for the POST.
    std::string url = request_url(state.base_url, service, kind);
    std::string media_type = "application/x-" + service +
                             (kind == GitRequestKind::Advertisement ? "-advertisement" : "-result");
    for (;;) {
        // A fresh request per attempt lets the retry after a 401 carry the newly acquired
        // Authorization header.
        HttpRequest request;
        request.method = kind == GitRequestKind::Advertisement ? HttpRequest::Method::Get
                                                               : HttpRequest::Method::Post;
        request.url = url;

        auto now = Clock::now();
        if (now >= state.deadline)
            return Error("Git HTTP operation timed out");
        // The timeout is capped by what is left of the operation deadline, rounded up to whole
        // milliseconds; e.g. a 60 s request timeout with 12.3 ms left gives 13 ms.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(state.deadline - now);
        request.timeout = std::min(state.limits.request_timeout, remaining);

        request.headers.push_back("Accept: " + media_type);
        if (kind == GitRequestKind::Post) {
            request.headers.push_back("Content-Type: application/x-" + service + "-request");
            // The same shared body is attached again on the retry after a 401.
            request.body = body;
        }
        if (state.credentials)
            request.headers.push_back(basic_authorization(*state.credentials));

        auto sent = state.client->send(request);
        // The Authorization header was pushed last, so back() is that header. It is wiped whether
        // the send succeeded or not.
        if (state.credentials)
            OPENSSL_cleanse(request.headers.back().data(), request.headers.back().size());
        if (sent.is_error())
            return request_failure(sent.error());
        auto response = sent.release_value();

        long status = response->status();
        if (status == 401) {
            // The challenge is answered once; credentials refused after that are final.
            if (state.credentials_tried)
                return git_coded(credentials_rejected, GIT_EAUTH);
            // credentials_tried is set before asking, so a failed acquisition is not repeated by
            // later requests on this state; TRY returns the acquisition error as it is.
            state.credentials_tried = true;
            state.credentials = TRY(acquire_http_credentials(*response, state));
            continue;
        }
        // Apart from 401, any status outside 200–299 fails here.
        if (status < 200 || status > 299)
            return Error("Git HTTP server returned status " + std::to_string(status));
        std::string content_type = response->header("Content-Type").value_or("");
        // Parameters after ';' are dropped, then the comparison is exact and case-sensitive; a
        // missing header gives an empty string and fails.
        if (content_type.substr(0, content_type.find(';')) != media_type)
            return Error("Git server did not return the expected smart HTTP content type");
        return response;
    }
}

HttpStream::HttpStream(SharedHttpState state, std::string service,
                       std::unique_ptr<HttpResponse> response, HttpTransportLimits const& limits)
    : m_state(std::move(state)), m_service(std::move(service)), m_response(std::move(response)),
      m_max_upload(limits.max_upload), m_max_response(limits.max_response)
{
}

HttpStream::~HttpStream() = default;

Result<void> HttpStream::write(std::string_view bytes)
{
    // Advertisement streams are built with a response, so writes to them fail too; POST streams
    // accept writes only until their first read sends the body.
    if (m_response || m_sent)
        return Error("Git HTTP request already sent");
    // The sum is checked by subtraction so it cannot overflow, and the first test guards that
    // subtraction; e.g. with a limit of 10 and 8 bytes buffered, a 3-byte write fails because 3 >
    // 2.
    if (m_body.size() > m_max_upload || bytes.size() > m_max_upload - m_body.size())
        return Error("Git HTTP upload exceeds 256 MiB");
    m_body.append(bytes);
    return {};
}

Result<size_t> HttpStream::read(char* buffer, size_t size)
{
    if (size == 0)
        return size_t{0};
    if (!m_response && !m_sent) {
        // The send happens while the state guard is held, so requests and credential updates of
        // all streams sharing this state run one at a time.
        auto state = m_state->lock();
        if (!state)
            return Error("Git HTTP state unavailable");
        // Set before sending, so a failed send leaves m_response empty; later reads then fail with
        // "response missing" instead of resending.
        m_sent = true;
        auto body = std::make_shared<std::string const>(std::move(m_body));
        // The moved-from string is reset so m_body is defined and empty.
        m_body = std::string();
        m_response =
            TRY(send_git_request(**state, m_service, GitRequestKind::Post, std::move(body)));
    }
    if (!m_response)
        return Error("Git HTTP response missing");

    auto count = m_response->read(buffer, size);
    if (count.is_error())
        return Error("Git HTTP response read failed");
    // Overflow is checked before adding to the running total. The read that crosses max_response
    // fails even though its bytes were already copied into buffer.
    if (count.value() > std::numeric_limits<uint64_t>::max() - m_received)
        return Error("Git HTTP response too large");
    m_received += count.value();
    if (m_received > m_max_response)
        return Error("Git HTTP response exceeds 2 GiB");
    return count.value();
}

HttpSubtransport::HttpSubtransport(std::vector<CredentialScope> scopes,
                                   std::shared_ptr<HttpClient> client, HttpTransportLimits limits)
    : m_scopes(std::move(scopes)), m_client(std::move(client)), m_limits(limits)
{
}

HttpSubtransport::~HttpSubtransport() = default;

Result<SharedHttpState> HttpSubtransport::ensure_state(std::string_view url_text)
{
    // Under the subtransport's lock, the first call validates the URL and builds the state. Later
    // calls return the same state without looking at url_text, which action checks instead.
    auto slot = m_state.lock();
    if (!slot)
        return Error("Git HTTP state unavailable");
    if (**slot)
        return **slot;

    if (!is_valid_utf8(url_text))
        return Error("invalid Git HTTP URL");
    auto parsed = url::Url::parse(url_text);
    if (parsed.is_error())
        return Error("invalid Git HTTP URL");
    url::Url url = parsed.release_value();
    bool http_scheme = url.scheme() == "http" || url.scheme() == "https";
    // A user name in the URL is allowed; a password, query or fragment is not.
    if (!http_scheme || !url.host() || url.host()->empty() || url.query() || url.fragment() ||
        !url.password().empty())
        return Error(
            "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password");

    auto scope =
        std::find_if(m_scopes.begin(), m_scopes.end(), [&](CredentialScope const& candidate) {
            // Exact text comparison with no normalisation, so the URL must match a scope's
            // url_text character for character.
            return candidate.url_text == url_text;
        });
    if (scope == m_scopes.end())
        return Error("Git HTTP remote has no matching credential scope");
    // A scope user name replaces any user name already in the URL.
    if (scope->username) {
        if (!url.can_have_credentials())
            return Error("invalid Git HTTP username");
        url.set_username(*scope->username);
    }

    // Compared in milliseconds first: converting a huge budget to clock ticks would overflow.
    auto now = Clock::now();
    auto const longest =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max());
    if (m_limits.operation_budget > longest)
        return Error("Git HTTP deadline exceeds the clock range");
    auto budget = std::chrono::duration_cast<Clock::duration>(m_limits.operation_budget);
    // Second check: adding the budget must not pass time_point::max. E.g. the default 180 000 ms
    // becomes 180 s of ticks and is added to now only when the result stays representable.
    if (now > Clock::time_point::max() - budget)
        return Error("Git HTTP deadline exceeds the clock range");

    // Credentials start unknown and untried; the deadline bounds every request made through this
    // state.
    HttpState state{
        .url_text = std::string(url_text),
        .base_url = std::move(url),
        .scope = *scope,
        .credentials = std::nullopt,
        .credentials_tried = false,
        .deadline = now + budget,
        .client = m_client,
        .limits = m_limits,
    };
    **slot = std::make_shared<PoisoningLock<HttpState>>(std::move(state));
    // Each stream keeps the state alive through its own copy of this shared_ptr.
    return **slot;
}

Result<std::unique_ptr<HttpStream>> HttpSubtransport::action(std::string_view url_text,
                                                             git_smart_service_t service)
{
    // ensure_state's guard is gone once it returns, so the subtransport lock is not held while the
    // state lock is taken.
    auto shared = TRY(ensure_state(url_text));
    auto state = shared->lock();
    if (!state)
        return Error("Git HTTP state unavailable");
    // Once the state exists, every later action must use the exact URL text it was built from.
    if ((*state)->url_text != url_text)
        return Error("Git HTTP remote changed during an operation");

    std::string name = service_name(service);
    std::unique_ptr<HttpResponse> response;
    if (is_advertisement(service))
        response = TRY(send_git_request(**state, name, GitRequestKind::Advertisement, nullptr));
    return std::make_unique<HttpStream>(shared, std::move(name), std::move(response), m_limits);
}

Result<std::unique_ptr<HttpSubtransport>>
create_http_subtransport(git_remote* remote, HttpTransportLimits const& limits)
{
    auto config = TRY(TransportContext::config_snapshot());

    // Only an explicit "false" counts; anything unreadable keeps verification on.
    int verify = 1;
    // Only a successful read of false is refused; verification cannot be turned off.
    if (git_config_get_bool(&verify, config.get(), "http.sslVerify") == 0 && !verify)
        return Error("disabling Git HTTPS certificate verification is not supported");

    HttpClientSettings settings;
    settings.connect_timeout = limits.connect_timeout;
    settings.default_request_timeout = limits.request_timeout;
    GitBuf ca_path;
    int rc = git_config_get_path(ca_path.get(), config.get(), "http.sslCAInfo");
    // A configured CA bundle adds extra roots; GIT_ENOTFOUND adds none, and any other read failure
    // aborts.
    if (rc == 0)
        settings.extra_roots =
            std::make_shared<CaBundle const>(TRY(load_ca_bundle(std::string(ca_path.view()))));
    else if (rc != GIT_ENOTFOUND)
        return Error("invalid Git HTTPS CA bundle configuration");

    auto client = HttpClient::create(std::move(settings));
    if (client.is_error())
        return Error("could not initialize the Git TLS client");

    std::vector<CredentialScope> scopes;
    // Scopes are built only for the fetch and push URLs that are set and parse with an http or
    // https scheme. Others are skipped silently, so an action for them later fails with no
    // matching credential scope.
    for (char const* text : {git_remote_url(remote), git_remote_pushurl(remote)}) {
        if (!text)
            continue;
        auto parsed = url::Url::parse(text);
        if (parsed.is_error() ||
            (parsed.value().scheme() != "http" && parsed.value().scheme() != "https"))
            continue;
        scopes.push_back(TRY(build_credential_scope(text, parsed.value(), config.get())));
    }
    return std::make_unique<HttpSubtransport>(std::move(scopes), client.release_value(), limits);
}

int http_transport_factory(git_transport** out, git_remote* owner, void* payload) noexcept
{
    *out = nullptr;
    try {
        HttpTransportLimits limits;
        // Limits are copied from payload when it is given; otherwise the HttpTransportLimits
        // defaults apply.
        if (payload)
            limits = *static_cast<HttpTransportLimits const*>(payload);
        auto subtransport = create_http_subtransport(owner, limits);
        if (subtransport.is_error())
            return report(subtransport.error());
        std::unique_ptr<HttpSubtransport> prepared = subtransport.release_value();
        // prepared lives in this frame; adopt_subtransport takes it through &prepared, and
        // otherwise it is freed on return. The 1 is libgit2's rpc flag, since each stream makes
        // its own request.
        git_smart_subtransport_definition definition{adopt_subtransport, 1, &prepared};
        return git_transport_smart(out, owner, &definition);
    } catch (...) {
        return report_exception();
    }
}

} // namespace git_client
