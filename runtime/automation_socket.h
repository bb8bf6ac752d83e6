#pragma once

#include "base/file_descriptor.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace zarn_ui {
class ReadinessWatcher;
}

namespace zarn_automation {

class MethodTable;

// $XDG_RUNTIME_DIR/<app id>/automation-<pid>.sock. Fails when XDG_RUNTIME_DIR is not an
// absolute path or the identifier is not a plain file name.
[[nodiscard]] git_client::Result<std::filesystem::path> socket_path_for(std::string_view app_id,
                                                                        pid_t pid);

// The address of the Unix socket at `path`; fails when the path does not fit.
[[nodiscard]] git_client::Result<sockaddr_un>
unix_socket_address(std::filesystem::path const& path);

// The folder that holds an application's sockets: $XDG_RUNTIME_DIR/<app id>.
[[nodiscard]] git_client::Result<std::filesystem::path> socket_folder_for(std::string_view app_id);

struct SocketLimits {
    // Bytes of answers a client may leave unread; past that it is dropped.
    size_t max_pending_output = 32 * 1024 * 1024;
    size_t max_line_bytes = 1024 * 1024;
    // Clients served at once; one more is told so and closed. An idle client is legitimate (it
    // may wait for notifications), so the bound is the descriptors and memory clients may hold,
    // not their number alone: it is further held to half the descriptors the process may open,
    // so the window keeps enough for its own files.
    size_t max_clients = 1024;
    // How long a client may stay in the middle of a line (bytes sent, no "\n") before it is
    // dropped: it holds a buffer and will never be answered. A quiet client is never dropped.
    std::chrono::milliseconds max_line_stall = std::chrono::seconds(10);
    // Only peers running as this user are served (the window's own by default).
    uid_t allowed_uid = ::getuid();
};

// What one service pass did.
enum class ServiceResult : uint8_t {
    Idle = 0,
    // A method that may change the application's state ran: paint before the next one. Lines
    // already received wait for the next pass.
    ChangedState = 1,
};

// Serves the method table on a Unix socket from the window's event loop, never blocking it:
// every descriptor is non-blocking, each client's answers wait in its own buffer until the
// socket takes them, and a client whose unread answers pass the limit is dropped. A readiness
// watcher waits on the descriptors and wakes the event loop, which calls service().
class AutomationSocketServer {
  public:
    // Creates the socket at `path`: its folder is made 0700 (an existing one must be ours and
    // 0700), a stale socket of the same name is replaced, the socket is made 0600. Fails with
    // the reason when any step fails.
    [[nodiscard]] static git_client::Result<std::unique_ptr<AutomationSocketServer>>
    listen(std::filesystem::path path, MethodTable const& table, SocketLimits limits = {});

    // Stops the watcher and removes the socket file.
    ~AutomationSocketServer();
    AutomationSocketServer(AutomationSocketServer const&) = delete;
    AutomationSocketServer& operator=(AutomationSocketServer const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    // Starts the thread that calls `wake` (from that thread) whenever service() has work: a
    // connection to accept, a request to read, or room to write answers. After a wake it
    // waits for the next service() call before looking again.
    void start_watcher(std::function<void()> wake);

    // Accepts, reads, answers and writes whatever can be done without blocking.
    ServiceResult service();

    size_t client_count() const { return m_clients.size(); }

  private:
    struct Client;
    AutomationSocketServer(std::filesystem::path path, git_client::FileDescriptor listener,
                           MethodTable const& table, SocketLimits limits);

    using Clock = std::chrono::steady_clock;

    void accept_clients();
    // Drops the clients that stopped in the middle of a line longer than the limit allows.
    void drop_stalled_clients();
    // When the next client stalls out, or accepting is tried again; none when nothing waits.
    std::optional<Clock::time_point> next_deadline() const;
    // Serves the lines the client sent; stops after a call that changed state.
    bool serve_client(Client& client);
    void read_client(Client& client);
    // Hands the watcher the descriptors to wait on now.
    void publish_poll_set();

    std::filesystem::path m_path;
    git_client::FileDescriptor m_listener;
    MethodTable const& m_table;
    SocketLimits m_limits;
    std::vector<std::shared_ptr<Client>> m_clients;
    // Out of descriptors: the listener is left alone until then, rather than woken for
    // connections that cannot be taken.
    std::optional<Clock::time_point> m_accept_paused_until;

    // Null until start_watcher(), or when no watcher thread could be had.
    std::unique_ptr<zarn_ui::ReadinessWatcher> m_watcher;
};

} // namespace zarn_automation
