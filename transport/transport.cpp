/*
 * Registers the HTTP and SSH transport factories with libgit2 once per process. Keeps a per-thread
 * configuration pointer, which the factories read because libgit2 calls them without a repository.
 * enter() swaps the pointer in and the guard restores the previous one, so nested operations on
 * one thread unwind in order. set_transport_error turns a failure into libgit2 error state plus a
 * return code.
 */
#include "transport/transport.h"

#include "git2/lookup.h"
#include "transport/http_transport.h"
#include "transport/ssh_transport.h"

#include <git2/sys/transport.h>
#include <mutex>
#include <optional>

namespace git_client {

namespace {

struct SchemeRegistration {
    char const* scheme;
    git_transport_cb factory;
};

// libgit2 matches the scheme without "://"; order matters: a failure stops the rest.
constexpr SchemeRegistration registrations[] = {
    {"http", http_transport_factory},   {"https", http_transport_factory},
    {"ssh", ssh_transport_factory},     {"git+ssh", ssh_transport_factory},
    {"ssh+git", ssh_transport_factory},
};

} // namespace

Result<void> register_transports()
{
    static std::once_flag once;
    // Written at most once, inside call_once; every call reads it.
    static std::optional<Error> stored_failure;
    std::call_once(once, [] {
        ensure_libgit2_initialized();
        for (auto const& registration : registrations) {
            // Some failures set no libgit2 error; a stale one must not be reported instead.
            git_error_clear();
            int rc = git_transport_register(registration.scheme, registration.factory, nullptr);
            if (rc < 0) {
                stored_failure = git_error_for(rc);
                return;
            }
        }
    });
    if (stored_failure)
        return *stored_failure;
    return {};
}

git_config*& TransportContext::slot()
{
    // thread_local, so operations on different threads each see only their own configuration.
    thread_local git_config* current = nullptr;
    return current;
}

TransportContextGuard TransportContext::enter(git_config* config)
{
    git_config* previous = slot();
    slot() = config;
    return TransportContextGuard(previous);
}

Result<ConfigPtr> TransportContext::config_snapshot()
{
    git_config* config = slot();
    if (!config)
        return Error("network operation has no repository context");
    return git_client::config_snapshot(config);
}

TransportContextGuard::~TransportContextGuard()
{
    // A moved-from guard is inactive, so only the last owner restores the slot.
    if (m_active)
        TransportContext::slot() = m_previous;
}

int set_transport_error(Error const& error, int klass, int code)
{
    git_error_set_str(klass, error.chain().c_str());
    return code;
}

} // namespace git_client
