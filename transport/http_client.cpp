/*
 * Runs blocking HTTP requests on a curl multi handle owned by one HttpClient. send first drains
 * retired transfers, then prepares a Transfer (easy handle, header list, options), attaches it to
 * the multi handle and drives it until the final status and headers arrive. HttpResponse::read
 * then takes body bytes from the Transfer's buffer, unpausing and driving again only when that
 * buffer is empty. curl's header and body callbacks fill the Transfer, and run_transfers marks
 * transfers finished from the multi handle's messages. A response dropped before the end of its
 * body goes to retire, and the next send lets it drain, within limits of time and bytes.
 */
#include "transport/http_client.h"

#include "base/file_io.h"
#include "transport/http_headers.h"

#include <algorithm>
#include <curl/curl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace git_client {

namespace {

using CurlEasyPtr = CHandle<CURL, curl_easy_cleanup>;
using CurlMultiPtr = CHandle<CURLM, curl_multi_cleanup>;
using CurlSlistPtr = CHandle<curl_slist, curl_slist_free_all>;
using BioPtr = CHandle<BIO, BIO_free>;
using X509InfoStackPtr =
    std::unique_ptr<STACK_OF(X509_INFO), decltype([](STACK_OF(X509_INFO) * stack) {
                        // Frees every info entry along with the stack; certificates moved into a
                        // CaBundle survive because load_ca_bundle takes its own reference on each
                        // one first.
                        sk_X509_INFO_pop_free(stack, X509_INFO_free);
                    })>;

// A size limit as the user would write it: whole mebibytes as "4 MiB", anything else in bytes.
std::string size_limit_text(size_t bytes)
{
    constexpr size_t mebibyte = 1024 * 1024;
    // Example: 4194304 gives "4 MiB" and 1000000 gives "1000000 bytes"; zero is excluded so that
    // it reads "0 bytes", not "0 MiB".
    if (bytes != 0 && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

void ensure_curl_initialized()
{
    static std::once_flag once;
    // call_once runs the process-wide global init a single time, however many clients are created,
    // even from several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A retired response is finished only while it costs little: its connection is worth a short
// wait and a few dropped bytes, not a download nobody reads.
constexpr std::chrono::milliseconds retired_wait_limit{1'000};
// Bytes a retired transfer may still receive and drop in on_body before it is failed.
constexpr size_t retired_discard_limit = 1024 * 1024;

// The HttpSendFailure rides along as the error's own code, so callers can tell a certificate
// refusal or a timeout from other failures. The return after the switch is reached only for a
// value outside the enum.
Error send_failure(HttpSendFailure failure)
{
    switch (failure) {
    case HttpSendFailure::Certificate:
        return Error::own("the server's TLS certificate was not trusted", failure);
    case HttpSendFailure::TimedOut:
        return Error::own("the HTTP request timed out", failure);
    case HttpSendFailure::Other:
        return Error::own("the HTTP request failed", failure);
    }
    return Error::own("the HTTP request failed", HttpSendFailure::Other);
}

// Only these two curl results get their own kind; every other code, connection failures included,
// becomes Other.
HttpSendFailure failure_of(CURLcode result)
{
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return HttpSendFailure::Certificate;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpSendFailure::TimedOut;
    default:
        return HttpSendFailure::Other;
    }
}

// A negative duration is raised to one millisecond as well.
long milliseconds_for_curl(std::chrono::milliseconds duration)
{
    // curl reads 0 as "no limit", so a limit always stays at least one millisecond.
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
}

} // namespace

Result<CaBundle> load_ca_bundle(std::string const& path, size_t max_size)
{
    auto read = read_whole_file(path, max_size);
    // Refusals are told apart by their FileRefusal code; any other read failure gets the generic
    // "could not open" message.
    if (read.is_error()) {
        Error const& error = read.error();
        if (error.has_own(FileRefusal::NotRegular))
            return Error("Git HTTPS CA bundle must be a regular file");
        if (error.has_own(FileRefusal::TooLarge))
            return Error("Git HTTPS CA bundle exceeds " + size_limit_text(max_size));
        return Error("could not open Git HTTPS CA bundle");
    }
    std::string contents = read.release_value();

    // The memory BIO reads straight from `contents`, which stays alive until the function returns,
    // after the BIO and the info stack are gone.
    BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    if (!bio)
        return Error("invalid Git HTTPS CA bundle");
    // The error queue is cleared before and after parsing, so errors PEM reading leaves on this
    // thread's queue do not show up in unrelated later OpenSSL calls.
    ERR_clear_error();
    X509InfoStackPtr infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!infos)
        return Error("invalid Git HTTPS CA bundle");
    CaBundle bundle;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info_entry = sk_X509_INFO_value(infos.get(), i);
        // Entries that carry no certificate (for example a lone CRL or key) are skipped.
        if (!info_entry->x509)
            continue;
        // The bundle takes its own reference, so the certificate outlives the info stack freed on
        // return.
        X509_up_ref(info_entry->x509);
        bundle.emplace_back(info_entry->x509);
    }
    // A bundle that parses but yields no certificate is refused, not accepted as empty.
    if (bundle.empty())
        return Error("Git HTTPS CA bundle contains no certificates");
    return bundle;
}

struct HttpClient::Multi {
    CurlMultiPtr handle;
};

struct HttpResponse::Transfer {
    // Keeps the client alive while a response is read; a retired transfer lets go of it.
    std::shared_ptr<HttpClient> client;
    // Kept so the destructor can detach the easy handle from the multi handle it was added to.
    CURLM* multi = nullptr;
    // Shared ownership keeps the POST data alive for the whole transfer, since curl reads
    // CURLOPT_POSTFIELDS from the caller's memory without copying it.
    std::shared_ptr<std::string const> body;
    // curl uses this list while the transfer runs, so it must live as long as the easy handle
    // does.
    CurlSlistPtr header_lines;
    CurlEasyPtr easy;
    // Set only after curl_multi_add_handle succeeds, so the destructor never removes a handle that
    // was never added.
    bool attached = false;

    // Filled by curl's callbacks.
    long pending_status = 0;
    // pending_status is the code of the latest status line; it becomes status only when that
    // header block ends with a code of 200 or more.
    long status = 0;
    bool headers_done = false;
    HttpHeaders headers;
    std::string buffer;
    // Bytes before offset have been read; buffer_cap bounds the unread part.
    size_t offset = 0;
    size_t buffer_cap = 64 * 1024;
    // True after on_body answered with a pause; read or retire must unpause, or the transfer makes
    // no further progress.
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    // Set once retired: the rest of the body is counted and dropped.
    bool discard = false;
    size_t discarded = 0;

    Transfer() = default;
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;
    // Runs before the members are destroyed, so the handle leaves the multi handle before the easy
    // handle is cleaned up.
    ~Transfer()
    {
        if (attached)
            curl_multi_remove_handle(multi, easy.get());
    }

    bool has_unread_body() const { return offset < buffer.size(); }

    static size_t on_header(char* data, size_t, size_t length, void* userdata) noexcept
    {
        auto& self = *static_cast<Transfer*>(userdata);
        // After the final header block, further header callbacks are trailers, and they are
        // ignored.
        if (self.headers_done)
            return length; // trailers
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        try {
            if (line.starts_with("HTTP/")) {
                // A new status line: interim (1xx) responses start over.
                self.headers.clear();
                self.pending_status = 0;
                auto space = line.find(' ');
                // Example: "HTTP/1.1 200 OK" has its space at 8, so code is "200" and
                // pending_status becomes 200. A non-digit leaves 0, so that block never completes
                // the headers.
                if (space != std::string_view::npos) {
                    std::string_view code = line.substr(space + 1, 3);
                    long status = 0;
                    for (char c : code) {
                        if (c < '0' || c > '9')
                            return length;
                        status = status * 10 + (c - '0');
                    }
                    self.pending_status = status;
                }
                return length;
            }
            if (line.empty()) {
                // A 1xx block such as "100 Continue" ends without setting headers_done; the next
                // status line clears its headers.
                if (self.pending_status >= 200) {
                    self.status = self.pending_status;
                    self.headers_done = true;
                }
                return length;
            }
            if (auto header = parse_http_header_line(line))
                self.headers.push_back(std::move(*header));
        } catch (...) {
            // Exceptions cannot cross the noexcept C callback; returning 0 makes curl fail the
            // transfer instead.
            return 0;
        }
        return length;
    }

    static size_t on_body(char* data, size_t, size_t length, void* userdata) noexcept
    {
        auto& self = *static_cast<Transfer*>(userdata);
        if (self.discard) {
            // Past the limit the transfer fails, which closes its connection.
            self.discarded += length;
            // Example: with the 1 MiB limit, chunks are accepted until their total passes 1048576
            // bytes, and the chunk that crosses that total fails the transfer.
            return self.discarded <= retired_discard_limit ? length : 0;
        }
        // Checked before appending, so the buffer can exceed the cap by one chunk: with a 64 KiB
        // cap and 60 KiB unread, a 16 KiB chunk still goes in, giving 76 KiB. After a pause, curl
        // delivers the refused chunk again on resume.
        if (self.buffer.size() - self.offset >= self.buffer_cap) {
            self.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Once everything has been read, the buffer starts over at zero, so it does not grow with
        // the whole body.
        if (self.offset == self.buffer.size()) {
            self.buffer.clear();
            self.offset = 0;
        }
        try {
            self.buffer.append(data, length);
        } catch (...) {
            return 0;
        }
        return length;
    }

    // curl calls this for each new TLS context; the extra roots join the store that already holds
    // the system roots, so they add to those roots and never replace them.
    static CURLcode on_ssl_context(CURL*, void* ssl_context, void* userdata) noexcept
    {
        auto const& roots = *static_cast<CaBundle const*>(userdata);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
        // A certificate the store already holds is refused harmlessly.
        for (auto const& certificate : roots)
            X509_STORE_add_cert(store, certificate.get());
        // Clears the errors that adding duplicates leaves on the queue.
        ERR_clear_error();
        return CURLE_OK;
    }

    // Sets every option of `request` on the easy handle; false when curl refuses one.
    bool set_options(HttpRequest const& request, HttpClientSettings const& settings,
                     std::chrono::milliseconds timeout);
    // The request's header lines plus our own; false when the list cannot be built.
    bool set_header_lines(std::vector<std::string> const& lines);
};

bool HttpResponse::Transfer::set_header_lines(std::vector<std::string> const& lines)
{
    // If an append fails, the list built so far is still handed to header_lines, so it is freed
    // along with the transfer.
    curl_slist* list = nullptr;
    auto add_line = [&](std::string const& line) {
        curl_slist* extended = curl_slist_append(list, line.c_str());
        if (extended)
            list = extended;
        return extended != nullptr;
    };
    bool all_added = true;
    for (auto const& line : lines)
        all_added = all_added && add_line(line);
    // The whole body goes at once; waiting for "100 Continue" would only add a round trip.
    all_added = all_added && add_line("Expect:");
    header_lines.reset(list);
    return all_added;
}

bool HttpResponse::Transfer::set_options(HttpRequest const& request,
                                         HttpClientSettings const& settings,
                                         std::chrono::milliseconds timeout)
{
    CURL* handle = easy.get();
    bool options_ok = true;
    // options_ok stays false after the first refusal, and short-circuiting skips every later
    // setopt.
    auto set = [&](CURLoption option, auto value) {
        options_ok = options_ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The extra roots are added per connection; a shared cached store would mix clients.
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds_for_curl(settings.connect_timeout));
    set(CURLOPT_TIMEOUT_MS, milliseconds_for_curl(timeout));
    set(CURLOPT_HTTPHEADER, header_lines.get());
    // A proxy's own CONNECT answer must not pass for the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    // When unset, curl uses its own default root location.
    if (settings.system_roots_file)
        set(CURLOPT_CAINFO, settings.system_roots_file->c_str());
    // An empty bundle installs no callback. The data pointer stays valid because the Transfer
    // holds the client, whose settings own the bundle.
    if (settings.extra_roots && !settings.extra_roots->empty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context);
        set(CURLOPT_SSL_CTX_DATA,
            static_cast<void*>(const_cast<CaBundle*>(settings.extra_roots.get())));
    }
    // A POST without a body sends zero bytes; the static empty string gives a valid pointer for
    // that.
    if (request.method == HttpRequest::Method::Post) {
        static std::string const empty;
        std::string const& text = body ? *body : empty;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
        set(CURLOPT_POSTFIELDS, text.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    return options_ok;
}

// send builds a response only after headers_done, so the status captured here is the final one,
// never a 1xx.
HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer)
    : m_transfer(std::move(transfer)), m_status(m_transfer->status)
{
}

HttpResponse::~HttpResponse()
{
    // A transfer that never started or has already ended holds no useful connection state; it is
    // simply destroyed, which detaches it.
    if (!m_transfer || !m_transfer->attached || m_transfer->finished)
        return;
    // The transfer's reference may be the client's last one: hold it until retire returns.
    auto client = std::move(m_transfer->client);
    client->retire(std::move(m_transfer));
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const
{
    return http_header_values(m_transfer->headers, name);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    return http_header_value(m_transfer->headers, name);
}

Result<size_t> HttpResponse::read(char* buffer, size_t size)
{
    Transfer& transfer = *m_transfer;
    // A zero-byte request returns 0 without touching the network, the same value as the end of the
    // body.
    if (size == 0)
        return size_t{0};
    // Once the buffer is fully read it starts over. Unpausing can deliver bytes at once through
    // on_body, which is why the check is repeated before driving.
    if (!transfer.has_unread_body() && !transfer.finished) {
        transfer.buffer.clear();
        transfer.offset = 0;
        if (transfer.paused) {
            transfer.paused = false;
            // A failed unpause ends the transfer as a receive error, which read reports once the
            // buffer is empty.
            if (curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT) != CURLE_OK) {
                transfer.finished = true;
                transfer.result = CURLE_RECV_ERROR;
            }
        }
        if (!transfer.has_unread_body() && !transfer.finished)
            transfer.client->drive(transfer, HttpClient::WaitFor::Body);
    }
    if (transfer.has_unread_body()) {
        // Example: 10 bytes buffered, offset 4, size 100: 6 bytes are copied and offset becomes
        // 10.
        size_t count = std::min(size, transfer.buffer.size() - transfer.offset);
        std::copy_n(transfer.buffer.data() + transfer.offset, count, buffer);
        transfer.offset += count;
        return count;
    }
    // A transfer that ended with nothing buffered is an error unless curl reported success, in
    // which case 0 marks the end.
    if (transfer.result != CURLE_OK)
        return Error("HTTP response body transfer failed");
    return size_t{0};
}

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Multi> multi)
    : m_settings(std::move(settings)), m_multi(std::move(multi))
{
}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings)
{
    ensure_curl_initialized();
    auto multi = std::make_unique<Multi>();
    multi->handle.reset(curl_multi_init());
    if (!multi->handle)
        return Error("could not create the HTTP client");
    // The client must be owned by a shared_ptr because prepare calls shared_from_this; the private
    // constructor leaves this as the only way to build one.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(multi)));
}

bool HttpClient::run_transfers(std::function<bool()> const& ready, Clock::time_point deadline)
{
    CURLM* multi = m_multi->handle.get();
    // A condition that already holds returns true before any work is done.
    while (!ready()) {
        auto now = Clock::now();
        if (now >= deadline)
            return false;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* done = nullptr;
            // CURLINFO_PRIVATE holds the Transfer set in set_options. Finished transfers stay
            // attached until their Transfer is destroyed.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
            if (done) {
                done->finished = true;
                done->result = message->data.result;
            }
        }
        if (ready())
            return true;
        // curl shortens the wait to its own next timer, so time limits stay exact.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // The wait is kept between 0 and 1000 ms; with the unlimited deadline drive passes, left
        // is huge, so each poll lasts at most one second.
        int wait =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
        curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    return true;
}

void HttpClient::drive(Transfer& transfer, WaitFor what)
{
    auto ready = [&] {
        if (transfer.finished)
            return true;
        // Headers waits for the final header block, Body for buffered bytes; an ended transfer
        // satisfies both.
        return what == WaitFor::Headers ? transfer.headers_done : transfer.has_unread_body();
    };
    // The transfer's own time limit ends the wait; only a failure of the library stops early.
    if (!run_transfers(ready, Clock::time_point::max())) {
        // With no deadline, this is reached only when curl_multi_perform fails.
        transfer.finished = true;
        transfer.result = CURLE_RECV_ERROR;
    }
}

void HttpClient::retire(std::unique_ptr<Transfer> transfer) noexcept
{
    // From here on, on_body counts and drops the body, and any bytes still buffered are dropped at
    // once.
    transfer->discard = true;
    transfer->buffer.clear();
    transfer->offset = 0;
    // A paused transfer would never finish; when unpausing fails, returning destroys the
    // unique_ptr, whose destructor detaches the handle.
    if (transfer->paused) {
        transfer->paused = false;
        if (curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT) != CURLE_OK)
            return; // Dropped here, which closes its connection.
    }
    try {
        // If push_back throws, the transfer is destroyed in the handler, which keeps the function
        // noexcept.
        m_retired.push_back(std::move(transfer));
    } catch (...) {
        // Dropped: only the connection is lost.
    }
}

void HttpClient::finish_retired(Clock::time_point deadline)
{
    if (m_retired.empty())
        return;
    // The result does not matter: whether every transfer finished or the deadline passed, all
    // retired transfers are destroyed next, and the unfinished ones are detached mid-transfer.
    run_transfers(
        [&] {
            return std::all_of(m_retired.begin(), m_retired.end(),
                               [](auto const& transfer) { return transfer->finished; });
        },
        deadline);
    m_retired.clear();
}

Result<std::unique_ptr<HttpClient::Transfer>> HttpClient::prepare(HttpRequest const& request,
                                                                  std::chrono::milliseconds timeout)
{
    auto transfer = std::make_unique<Transfer>();
    // The client reference keeps the multi handle and the settings alive while the response is
    // read.
    transfer->client = shared_from_this();
    transfer->multi = m_multi->handle.get();
    transfer->body = request.body;
    // A zero receive_buffer would make on_body pause on every chunk and never move on, so the cap
    // is at least one byte.
    transfer->buffer_cap = std::max<size_t>(m_settings.receive_buffer, 1);
    transfer->easy.reset(curl_easy_init());
    // Header lines come first because set_options passes header_lines.get() to CURLOPT_HTTPHEADER.
    if (!transfer->easy || !transfer->set_header_lines(request.headers) ||
        !transfer->set_options(request, m_settings, timeout))
        return send_failure(HttpSendFailure::Other);
    return transfer;
}

Result<std::unique_ptr<HttpResponse>> HttpClient::send(HttpRequest const& request)
{
    // A previous response left unread holds its connection until its end has arrived. The
    // wait for it counts against this request's time limit.
    auto const start = Clock::now();
    auto timeout = request.timeout.value_or(m_settings.default_request_timeout);
    // Example: a 60 s timeout gives the retired transfers at most 1 s. If they take 300 ms, this
    // request gets 59700 ms. With a 500 ms timeout that is all used up, it still gets the 1 ms
    // floor.
    finish_retired(start + std::min(timeout, retired_wait_limit));
    auto waited = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start);
    timeout = std::max(timeout - waited, std::chrono::milliseconds(1));

    auto transfer = TRY(prepare(request, timeout));
    // On failure attached stays false, so destroying the transfer does not try to remove it.
    if (curl_multi_add_handle(m_multi->handle.get(), transfer->easy.get()) != CURLM_OK)
        return send_failure(HttpSendFailure::Other);
    transfer->attached = true;
    drive(*transfer, WaitFor::Headers);
    // Headers missing here mean the transfer ended first; its curl result picks the failure kind,
    // and a clean end without headers counts as Other.
    if (!transfer->headers_done)
        return send_failure(failure_of(transfer->result));
    return std::unique_ptr<HttpResponse>(new HttpResponse(std::move(transfer)));
}

} // namespace git_client
