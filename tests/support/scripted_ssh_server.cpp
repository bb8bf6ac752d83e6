/*
 * Runs a one-connection SSH server on a background thread using libssh's server API. The
 * constructor makes an ed25519 host key, keeps it as base64 text along with its known-hosts line,
 * listens on a loopback port and starts serve(). serve() accepts one client, imports the key into
 * a bind and drives the session through an event loop until the client leaves or the destructor
 * sets m_stop. A Connection on serve()'s stack carries pointers to the server's lock, command and
 * exec flag into the libssh callbacks, so the test thread can read under m_lock what the client
 * asked for.
 */
#include "tests/support/scripted_ssh_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace git_client::testing {

namespace {

// The state of the one connection the server serves, reached from libssh's callbacks.
struct Connection {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // Kept in the Connection because libssh keeps a pointer to the callback struct for as long as
    // the channel uses it.
    ssh_channel_callbacks_struct channel_callbacks{};
    // Copied from the answer so that the exec callback needs no pointer to the server.
    bool refuse_exec = false;
    std::atomic<bool>* exec_accepted = nullptr;
    std::mutex* lock = nullptr;
    std::string* command = nullptr;
};

int accept_proven_key(ssh_session, char const*, ssh_key_struct*, char signature_state,
                      void*) noexcept
{
    // A probe (no signature) is answered "this key would do"; a valid signature logs in.
    if (signature_state == SSH_PUBLICKEY_STATE_NONE || signature_state == SSH_PUBLICKEY_STATE_VALID)
        return SSH_AUTH_SUCCESS;
    return SSH_AUTH_DENIED;
}

int answer_exec(ssh_session, ssh_channel, char const* command, void* userdata) noexcept
{
    auto* connection = static_cast<Connection*>(userdata);
    {
        std::lock_guard guard(*connection->lock);
        *connection->command = command;
    }
    // A non-zero return makes libssh deny the exec request.
    if (connection->refuse_exec)
        return 1;
    *connection->exec_accepted = true;
    return 0;
}

ssh_channel open_session_channel(ssh_session session, void* userdata) noexcept
{
    auto* connection = static_cast<Connection*>(userdata);
    // Only the first session channel opens; returning nullptr refuses any later one.
    if (connection->channel)
        return nullptr;
    connection->channel = ssh_channel_new(session);
    ssh_callbacks_init(&connection->channel_callbacks);
    connection->channel_callbacks.userdata = connection;
    connection->channel_callbacks.channel_exec_request_function = answer_exec;
    ssh_set_channel_callbacks(connection->channel, &connection->channel_callbacks);
    return connection->channel;
}

} // namespace

ScriptedSshServer::ScriptedSshServer(ScriptedSshAnswer answer) : m_answer(std::move(answer))
{
    ssh_key key = nullptr;
    char* private_key = nullptr;
    char* public_key = nullptr;
    // The chain stops at the first step that fails.
    bool made =
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
        ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &private_key) == SSH_OK &&
        ssh_pki_export_pubkey_base64(key, &public_key) == SSH_OK;
    if (made) {
        m_private_key = private_key;
        // Only the " ssh-ed25519 BASE64" tail is known here; the host and port part goes in front
        // once the port is known.
        m_known_hosts_line = std::string(" ssh-ed25519 ") + public_key;
    }
    ssh_string_free_char(private_key);
    ssh_string_free_char(public_key);
    ssh_key_free(key);
    if (!made) {
        ADD_FAILURE() << "cannot make a host key for the scripted SSH server";
        return;
    }

    // A backlog of 1 is enough for the single connection served.
    auto listener = listen_on_loopback(1);
    if (!listener.socket.is_open()) {
        ADD_FAILURE() << "cannot listen for the scripted SSH server";
        return;
    }
    m_listener = std::move(listener.socket);
    m_port = listener.port;
    m_known_hosts_line = "[127.0.0.1]:" + std::to_string(m_port) + m_known_hosts_line;
    // Started last, so serve() sees the listener, port and key already set; after any failure
    // above no thread runs and the destructor has nothing to join.
    m_thread = std::thread([this] { serve(); });
}

ScriptedSshServer::~ScriptedSshServer()
{
    // serve() checks m_stop after each 50 ms poll, so the join waits about one poll round at most.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::string ScriptedSshServer::executed_command() const
{
    std::lock_guard guard(m_lock);
    return m_command;
}

void ScriptedSshServer::serve()
{
    pollfd entry{m_listener.get(), POLLIN, 0};
    // Waits in 50 ms steps so that a stop request is seen even when no client ever connects.
    while (!m_stop && ::poll(&entry, 1, 50) <= 0) {
    }
    if (m_stop)
        return;
    int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;

    ssh_key host_key = nullptr;
    // The key is rebuilt from its base64 text because the constructor kept only that.
    ssh_pki_import_privkey_base64(m_private_key.c_str(), nullptr, nullptr, nullptr, &host_key);
    ssh_bind bind = ssh_bind_new();
    // The bind owns the key from here on.
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key);
    Connection connection;
    connection.refuse_exec = m_answer.refuse_exec;
    connection.exec_accepted = &m_exec_accepted;
    connection.lock = &m_lock;
    connection.command = &m_command;
    connection.session = ssh_new();
    ssh_server_callbacks_struct callbacks{};
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = &connection;
    callbacks.auth_pubkey_function = accept_proven_key;
    callbacks.channel_open_request_session_function = open_session_channel;

    // The session owns the accepted descriptor.
    ssh_event event = nullptr;
    if (ssh_bind_accept_fd(bind, connection.session, fd) == SSH_OK) {
        ssh_set_auth_methods(connection.session, SSH_AUTH_METHOD_PUBLICKEY);
        ssh_set_server_callbacks(connection.session, &callbacks);
        // The event loop is set up only after the key exchange succeeds; otherwise event stays
        // null and serve() goes straight to cleanup.
        if (ssh_handle_key_exchange(connection.session) == SSH_OK) {
            event = ssh_event_new();
            ssh_event_add_session(event, connection.session);
        }
    } else {
        ::close(fd);
    }
    bool sent = false;
    while (event && !m_stop) {
        if (ssh_event_dopoll(event, 50) == SSH_ERROR || !ssh_is_connected(connection.session))
            break;
        // answer_exec sets m_exec_accepted inside ssh_event_dopoll on this thread. The data goes
        // out once, and the loop then keeps the channel open until the client disconnects or a
        // stop is asked.
        if (m_exec_accepted && !sent && !m_answer.data.empty()) {
            ssh_channel_write(connection.channel, m_answer.data.data(),
                              static_cast<uint32_t>(m_answer.data.size()));
            sent = true;
        }
    }
    if (event) {
        // The session leaves the event before either is freed.
        ssh_event_remove_session(event, connection.session);
        ssh_event_free(event);
    }
    ssh_free(connection.session);
    ssh_bind_free(bind);
}

} // namespace git_client::testing
