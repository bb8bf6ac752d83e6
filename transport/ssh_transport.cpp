/*
 * Plugs an SSH connection into libgit2's smart protocol. The factory reads a snapshot of the
 * current thread's repository configuration and refuses when a custom SSH command is set.
 * Otherwise it hands the configured username to libgit2, which builds a SubtransportAdapter around
 * one SshSubtransport. The listing's action call opens a session and wraps it in a StreamAdapter
 * that the adapter retains, and a later upload-pack or receive-pack call returns that same stream
 * instead of connecting again. libgit2 frees streams and adapter separately, so each side unhooks
 * from the other before it is deleted.
 */
#include "transport/ssh_transport.h"

#include "base/utf8.h"
#include "git2/git2.h"
#include "git2/lookup.h"
#include "transport/ssh_session.h"
#include "transport/ssh_target.h"
#include "transport/transport.h"

#include <cstdlib>
#include <span>
#include <vector>

namespace git_client {

namespace {

constexpr char custom_command_message[] =
    "custom SSH commands are unsupported by the built-in SSH transport";

// Any core.sshCommand entry counts, whatever its value. The failed lookup's libgit2 error is
// cleared so it is not reported later. Either environment variable counts as soon as it is set,
// even to an empty value, since getenv then returns non-null.
bool has_custom_ssh_command(git_config* config)
{
    if (config_entry(config, "core.sshCommand").is_ok())
        return true;
    git_error_clear();
    return std::getenv("GIT_SSH_COMMAND") || std::getenv("GIT_SSH");
}

// A missing entry or any lookup failure yields no name, with libgit2's error cleared.
// parse_ssh_target then falls back to $USER and $USERNAME.
std::optional<std::string> configured_username(git_config* config)
{
    GitBuf value;
    if (git_config_get_string_buf(value.get(), config, "credential.username") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    // A name that is not text cannot be read as one.
    if (!is_valid_utf8(value.view()))
        return std::nullopt;
    return std::string(value.view());
}

struct SubtransportAdapter;

// What libgit2 reads and writes: a reference to the shared session.
struct StreamAdapter : git_smart_subtransport_stream {
    std::shared_ptr<SshSession> session;
    // Null once the subtransport has been freed; stream_free then only deletes the stream.
    SubtransportAdapter* owner = nullptr;
};

// Derives from git_smart_subtransport, so every callback casts its base pointer back to this type.
struct SubtransportAdapter : git_smart_subtransport {
    explicit SubtransportAdapter(std::optional<std::string> username)
        : subtransport(std::move(username))
    {
    }

    SshSubtransport subtransport;
    // libgit2 asks for the service after its listing and expects the listing's stream back.
    StreamAdapter* retained = nullptr;
    // Streams libgit2 has not freed yet; they must not point back here after we are gone.
    std::vector<StreamAdapter*> streams;
};

// `*bytes_read` is zeroed first so a failure reports nothing read. Session errors become a
// GIT_ERROR_NET libgit2 error and its return code.
int stream_read(git_smart_subtransport_stream* base, char* buffer, size_t size,
                size_t* bytes_read) noexcept
{
    *bytes_read = 0;
    auto* stream = static_cast<StreamAdapter*>(base);
    auto result = stream->session->read(std::span<char>(buffer, size));
    if (result.is_error())
        return set_transport_error(result.error(), GIT_ERROR_NET);
    *bytes_read = result.value();
    return 0;
}

int stream_write(git_smart_subtransport_stream* base, char const* buffer, size_t length) noexcept
{
    auto* stream = static_cast<StreamAdapter*>(base);
    auto result = stream->session->write(std::span<char const>(buffer, length));
    if (result.is_error())
        return set_transport_error(result.error(), GIT_ERROR_NET);
    return 0;
}

// With a live owner, `retained` is cleared when it is this stream, so no later action hands out a
// dangling pointer. The stream also leaves the owner's list, so subtransport_free will not touch
// it.
void stream_free(git_smart_subtransport_stream* base) noexcept
{
    auto* stream = static_cast<StreamAdapter*>(base);
    if (SubtransportAdapter* owner = stream->owner) {
        if (owner->retained == stream)
            owner->retained = nullptr;
        std::erase(owner->streams, stream);
    }
    delete stream;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* base,
                        char const* url, git_smart_service_t service) noexcept
{
    *out = nullptr;
    auto* adapter = static_cast<SubtransportAdapter*>(base);
    // The command phase reuses the listing's stream and session; with no listing stream retained
    // there is nothing to return, so it fails.
    if (service == GIT_SERVICE_UPLOADPACK || service == GIT_SERVICE_RECEIVEPACK) {
        if (!adapter->retained)
            return set_transport_error(Error("SSH: no SSH session is open for this Git command"),
                                       GIT_ERROR_SSH);
        *out = adapter->retained;
        return 0;
    }
    // A null url is passed on as empty text.
    auto session = adapter->subtransport.action(url ? url : "", service);
    if (session.is_error())
        return set_transport_error(session.error(), GIT_ERROR_SSH);
    auto* stream = new StreamAdapter();
    stream->subtransport = base;
    stream->read = stream_read;
    stream->write = stream_write;
    stream->free = stream_free;
    stream->session = session.release_value();
    stream->owner = adapter;
    // Each new stream replaces `retained`; older streams stay in `streams` until libgit2 frees
    // them.
    adapter->streams.push_back(stream);
    adapter->retained = stream;
    *out = stream;
    return 0;
}

// The streams still hold their shared_ptr, so the session object outlives this close until they
// are freed.
int subtransport_close(git_smart_subtransport* base) noexcept
{
    auto* adapter = static_cast<SubtransportAdapter*>(base);
    auto result = adapter->subtransport.close();
    if (result.is_error())
        return set_transport_error(result.error(), GIT_ERROR_SSH);
    return 0;
}

void subtransport_free(git_smart_subtransport* base) noexcept
{
    auto* adapter = static_cast<SubtransportAdapter*>(base);
    // Clears `owner` in every stream still alive, so their later stream_free skips the deleted
    // adapter.
    for (StreamAdapter* stream : adapter->streams)
        stream->owner = nullptr;
    delete adapter;
}

int create_subtransport(git_smart_subtransport** out, git_transport*, void* payload) noexcept
{
    // `payload` is the address of the factory's local username. It is copied here, while the
    // factory is still on the stack.
    auto const* username = static_cast<std::optional<std::string> const*>(payload);
    auto* adapter = new SubtransportAdapter(*username);
    adapter->action = subtransport_action;
    adapter->close = subtransport_close;
    adapter->free = subtransport_free;
    *out = adapter;
    return 0;
}

} // namespace

int ssh_transport_factory(git_transport** out, git_remote* owner, void*) noexcept
{
    *out = nullptr;
    // Fails when no repository context was entered on this thread, and then the transport is
    // refused.
    auto config = TransportContext::config_snapshot();
    if (config.is_error())
        return set_transport_error(config.error(), GIT_ERROR_SSH);
    // A configured command would be silently ignored, so it refuses the transport instead.
    if (has_custom_ssh_command(config.value().get()))
        return set_transport_error(Error(custom_command_message), GIT_ERROR_SSH);
    std::optional<std::string> username = configured_username(config.value().get());
    // libgit2 creates the subtransport inside this call, so the definition may live here.
    git_smart_subtransport_definition definition{create_subtransport, 0, &username};
    return git_transport_smart(out, owner, &definition);
}

Result<std::shared_ptr<SshSession>> SshSubtransport::action(std::string_view url,
                                                            git_smart_service_t service)
{
    // Parsing and connecting run before the lock, so a slow connect never holds m_slot_lock; only
    // the slot check and store are guarded.
    auto target = parse_ssh_target(url, service, m_configured_username);
    if (target.is_error())
        return Error("SSH: " + target.error().chain());
    auto session = connect_ssh(target.value(), ssh_limits());
    if (session.is_error())
        return Error("SSH: " + session.error().chain());

    std::lock_guard guard(m_slot_lock);
    // The new connection is dropped unclosed (no disconnect message); the open one stays as
    // it was.
    if (m_session)
        return Error("SSH session is already open");
    // The same shared session goes to the caller and stays in the slot for close().
    m_session = session.release_value();
    return m_session;
}

Result<void> SshSubtransport::close()
{
    std::shared_ptr<SshSession> session;
    {
        std::lock_guard guard(m_slot_lock);
        // Moving out under the lock empties the slot, so a second close finds nothing and a later
        // action may open a new session. The close itself runs outside the lock.
        session = std::move(m_session);
    }
    if (session)
        session->close();
    return {};
}

} // namespace git_client
