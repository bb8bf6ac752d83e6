// labels: automation
#include "runtime/automation_client.h"
#include "runtime/automation_socket.h"
#include "runtime/automation_stream.h"
#include "runtime/rpc_method_table.h"

#include "tests/support/test_support.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace zarn_automation {
namespace {

using git_client::Result;
using git_client::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// lstat reports the mode of a symlink itself rather than its target; masking with 07777 drops the
// file-type bits, so the result compares directly with 0700 or 0600.
mode_t mode_of(fs::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// echo requires a string text and returns it with answer_bytes 'p' characters of padding, so a
// test can make every answer large; press takes no parameters and is declared ChangesState.
MethodTable echo_table(size_t answer_bytes = 0)
{
    MethodTable table;
    table.add(
        "echo", {{"text", ParamType::String, true}}, MethodEffect::ReadsOnly,
        [answer_bytes](MethodCall const& call) -> Result<Json> {
            return Json{{"text", call.params["text"]}, {"padding", std::string(answer_bytes, 'p')}};
        });
    table.add("press", {}, MethodEffect::ChangesState, [](MethodCall const&) -> Result<Json> {
        return Json{{"handled", true}};
    });
    return table;
}

// A bare connection to `path` that sends nothing by itself, as an idle client is.
git_client::FileDescriptor raw_connection(fs::path const& path)
{
    git_client::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // A failed connect is only recorded as a failure; the descriptor is still returned.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return fd;
}

// The server has neither sent anything on `fd` nor closed it.
bool open_and_silent(int fd)
{
    char byte = 0;
    // MSG_DONTWAIT makes recv return at once: -1 with EAGAIN or EWOULDBLOCK means no data and no
    // close, 0 means the peer closed, and a positive count means data arrived.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Everything the server sends on `fd` until it closes the connection; fails the test when it
// is still open after a generous wait.
std::string read_until_closed(int fd)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Each read waits up to 30 s; a timeout or poll error fails the test and returns what came
        // so far.
        if (::poll(&ready, 1, 30'000) != 1) {
            ADD_FAILURE() << "the connection is still open";
            return received;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A zero-byte read (orderly close) or an error such as a reset ends the read.
        if (got <= 0)
            return received;
        received.append(buffer, static_cast<size_t>(got));
    }
}

// Runs the server as a window would: its watcher wakes a loop, which services it.
class ServerLoop {
  public:
    explicit ServerLoop(AutomationSocketServer& server) : m_server(server)
    {
        // The watcher callback only sets a flag under the mutex and signals; the loop thread
        // starts after the watcher is registered.
        m_server.start_watcher([this] {
            std::lock_guard lock(m_mutex);
            m_woken = true;
            m_wake.notify_one();
        });
        m_thread = std::thread([this] { run(); });
    }
    ~ServerLoop()
    {
        {
            std::lock_guard lock(m_mutex);
            // The stop flag is set under the mutex so that the wait predicate in run cannot miss
            // it between its check and its sleep.
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    size_t clients() const { return m_clients.load(); }

  private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            // The predicate also covers a wake that came before the wait began, because m_woken
            // stays set until the loop clears it.
            m_wake.wait(lock, [&] { return m_woken || m_stop; });
            m_woken = false;
            // The lock is released while servicing, so the watcher can set m_woken again, and that
            // wake triggers another pass instead of being lost.
            lock.unlock();
            // A state-changing call asks for a frame and another pass, as the window gives it.
            while (m_server.service() == ServiceResult::ChangedState) {
            }
            // Published through an atomic, so clients() can be read from the test thread without
            // taking the mutex.
            m_clients = m_server.client_count();
            lock.lock();
        }
    }

    AutomationSocketServer& m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stop = false;
    std::atomic<size_t> m_clients{0};
    std::thread m_thread;
};

class AutomationSocket : public ::testing::Test {
  protected:
    // socket_path_for builds its path under XDG_RUNTIME_DIR, so each test gets its own folder:
    // <runtime>/dev.test.App/automation-<pid>.sock.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", m_runtime_dir.str().c_str(), 1); }

    fs::path socket_path()
    {
        auto path = socket_path_for("dev.test.App", ::getpid());
        EXPECT_OK(path);
        return path.value();
    }

    std::unique_ptr<AutomationSocketServer> listen(MethodTable const& table,
                                                   SocketLimits limits = {})
    {
        auto server = AutomationSocketServer::listen(socket_path(), table, limits);
        EXPECT_OK(server);
        // Returns null on failure, so callers check the result with ASSERT_TRUE.
        return server.is_ok() ? server.release_value() : nullptr;
    }

    TempDir m_runtime_dir{"automation-runtime"};
};

TEST_F(AutomationSocket, LivesInAPrivateFolderAndGoesWithTheServer)
{
    fs::path path = socket_path();
    EXPECT_EQ(path, m_runtime_dir.path() / "dev.test.App" /
                        ("automation-" + std::to_string(::getpid()) + ".sock"));
    MethodTable table = echo_table();
    {
        auto server = listen(table);
        ASSERT_TRUE(server);
        // The server must leave the folder at 0700 and the socket at 0600.
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
        EXPECT_EQ(mode_of(path), 0600u);
        auto found = find_newest_socket(path.parent_path());
        ASSERT_OK(found);
        EXPECT_EQ(found.value(), path);
    }
    // Destroying the server removes the socket, and then no socket is left to find.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(find_newest_socket(path.parent_path()).is_error());

    // A folder others can enter is not used, nor is a file in the socket's place.
    ::chmod(path.parent_path().c_str(), 0755);
    EXPECT_TRUE(AutomationSocketServer::listen(path, table).is_error());
    ::chmod(path.parent_path().c_str(), 0700);
    git_client::testing::write_file(path, "not a socket");
    EXPECT_TRUE(AutomationSocketServer::listen(path, table).is_error());
    fs::remove(path);

    ::unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR no path can be built, and an application id that climbs out with
    // "../" is refused.
    EXPECT_TRUE(socket_path_for("dev.test.App", 1).is_error());
    ::setenv("XDG_RUNTIME_DIR", m_runtime_dir.str().c_str(), 1);
    EXPECT_TRUE(socket_path_for("../escape", 1).is_error());
}

TEST_F(AutomationSocket, ReplacesTheSocketOfAProcessThatEnded)
{
    fs::path path = socket_path();
    fs::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    {
        // A socket file nobody listens on any more.
        git_client::FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // A socket that is bound but never listened on leaves its file behind when its descriptor
        // closes at the end of this scope.
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(find_newest_socket(path.parent_path()).is_error()) << "a dead socket is skipped";
    MethodTable table = echo_table();
    auto server = listen(table);
    ASSERT_TRUE(server);
    // A second server on the same live path is refused.
    EXPECT_TRUE(AutomationSocketServer::listen(path, table).is_error());
}

TEST_F(AutomationSocket, ServesRequestsAndKeepsTheConnectionAfterErrors)
{
    MethodTable table = echo_table();
    auto server = listen(table);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    auto client = AutomationClient::connect(socket_path());
    ASSERT_OK(client);
    auto& c = client.value();
    // An oversized line, then garbage, then a real request: all answered on one connection.
    std::string big = std::string(max_request_line_bytes + 1, 'x') + "\n{nope\n";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    git_client::FileDescriptor owned(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A write this large can fill the socket buffer and block until the server reads, so it runs
    // on its own thread while the other client's request proceeds.
    std::thread writer([&] { EXPECT_OK(write_all(fd, big)); });

    // A request on a separate connection gets its answer while the oversized stream is still being
    // written.
    auto id = c.send_request("echo", Json{{"text", "one"}});
    ASSERT_OK(id);
    auto answer = c.wait_for_response(id.value(), 10s, {});
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value()["result"]["text"], "one");
    writer.join();
    ASSERT_OK(write_all(fd, R"({"jsonrpc":"2.0","id":7,"method":"echo","params":{"text":"two"}})"
                            "\n"));

    // recv can return part of a line or several lines at once, so bytes go through LineFramer
    // until three whole lines have arrived.
    LineFramer framer(64 * 1024);
    std::vector<Json> lines;
    char buffer[4096];
    while (lines.size() < 3) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0);
        framer.feed(std::string_view(buffer, static_cast<size_t>(got)));
        while (auto frame = framer.next())
            lines.push_back(Json::parse(frame->text));
    }
    // In JSON-RPC, -32600 is an invalid request (here the oversized line) and -32700 a parse error
    // (here the garbage); the request with id 7 is still answered afterwards.
    EXPECT_EQ(lines[0]["error"]["code"], -32600);
    EXPECT_EQ(lines[1]["error"]["code"], -32700);
    EXPECT_EQ(lines[2]["id"], 7);
    EXPECT_EQ(lines[2]["result"]["text"], "two");
}

TEST_F(AutomationSocket, RefusesPeersOfAnotherUser)
{
    MethodTable table = echo_table();
    SocketLimits limits;
    // Pretend the window runs as someone else: this process is then the foreign peer.
    limits.allowed_uid = ::getuid() + 1;
    auto server = listen(table, limits);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    auto client = AutomationClient::connect(socket_path());
    ASSERT_OK(client);
    (void)client.value().send_request("echo", Json{{"text", "x"}});
    auto refusal = client.value().next_message(10s);
    ASSERT_OK(refusal);
    // The peer gets one invalid-request error, then the connection ends, and the server counts no
    // clients.
    EXPECT_EQ(refusal.value()["error"]["code"], -32600);
    // Then the connection ends (reset, since the request was never read).
    EXPECT_TRUE(client.value().next_message(10s).is_error());
    EXPECT_EQ(loop.clients(), 0u);
}

TEST_F(AutomationSocket, DropsAClientThatStopsReadingWhileOthersAreServed)
{
    MethodTable table = echo_table(16 * 1024);
    SocketLimits limits;
    // Each answer carries 16 KiB of padding, so 2000 unread answers would be about 31 MiB, far
    // above the 256 KiB limit.
    limits.max_pending_output = 256 * 1024;
    auto server = listen(table, limits);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    auto slow = AutomationClient::connect(socket_path());
    ASSERT_OK(slow);
    // Ask for far more than the socket buffers and the output limit hold, and never read.
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i) {
            // Sending stops at the first failure, which is expected once the server has dropped
            // this client.
            if (slow.value().send_request("echo", Json{{"text", "x"}}).is_error())
                return;
        }
    });

    auto other = AutomationClient::connect(socket_path());
    ASSERT_OK(other);
    // A second client still gets all 20 answers, each within 10 s, while the flooding client is
    // pending.
    for (int i = 0; i < 20; ++i) {
        auto id = other.value().send_request("echo", Json{{"text", std::to_string(i)}});
        ASSERT_OK(id);
        auto answer = other.value().wait_for_response(id.value(), 10s, {});
        ASSERT_OK(answer);
        EXPECT_EQ(answer.value()["result"]["text"], std::to_string(i));
    }
    flood.join();
    // Reading now finds the answers the socket held, then the end: the server let it go.
    Result<Json> message = Json();
    // Answers already held in the socket are read first; up to 5000 reads are allowed before the
    // closed end is reached.
    for (int read = 0; message.is_ok() && read < 5000; ++read)
        message = slow.value().next_message(10s);
    ASSERT_TRUE(message.is_error());
    // The kernel resets rather than ends a connection closed with requests still unread.
    auto const reset = message.error().find_code(git_client::ErrorDomain::Errno);
    EXPECT_TRUE(message.error().message().find("closed") != std::string::npos ||
                (reset && reset->value == ECONNRESET))
        << message.error().chain();
}

TEST_F(AutomationSocket, IdleClientsDoNotKeepAFurtherClientWaiting)
{
    MethodTable table = echo_table();
    auto server = listen(table);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    // Connected and quiet, as clients waiting for notifications are.
    std::vector<git_client::FileDescriptor> idle;
    // Forty connections that never send anything must neither block the next client nor be
    // dropped.
    for (int i = 0; i < 40; ++i)
        idle.push_back(raw_connection(socket_path()));
    auto client = AutomationClient::connect(socket_path());
    ASSERT_OK(client);
    auto id = client.value().send_request("echo", Json{{"text", "through"}});
    ASSERT_OK(id);
    auto answer = client.value().wait_for_response(id.value(), 30s, {});
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value()["result"]["text"], "through");
    for (auto const& fd : idle)
        EXPECT_TRUE(open_and_silent(fd.get())) << "an idle client is not dropped";
}

TEST_F(AutomationSocket, AClientPastTheLimitIsToldSoAtOnce)
{
    MethodTable table = echo_table();
    SocketLimits limits;
    // With max_clients at 2, the third connection gets an error message and is closed, while the
    // first two stay open and hear nothing.
    limits.max_clients = 2;
    auto server = listen(table, limits);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    auto first = raw_connection(socket_path());
    auto second = raw_connection(socket_path());
    auto refused = raw_connection(socket_path());
    std::string const farewell = read_until_closed(refused.get());
    EXPECT_NE(farewell.find("too many automation clients"), std::string::npos) << farewell;
    EXPECT_TRUE(open_and_silent(first.get()));
    EXPECT_TRUE(open_and_silent(second.get()));
}

TEST_F(AutomationSocket, DropsAClientStalledInTheMiddleOfALineButKeepsAQuietOne)
{
    MethodTable table = echo_table();
    SocketLimits limits;
    // A partial line that stays unfinished for 200 ms drops its client; a client with no partial
    // line is not timed.
    limits.max_line_stall = 200ms;
    auto server = listen(table, limits);
    ASSERT_TRUE(server);
    ServerLoop loop(*server);

    auto quiet = raw_connection(socket_path());
    // A whole request answered, then half of the next one, and nothing more.
    auto stalled = raw_connection(socket_path());
    ASSERT_OK(write_all(stalled.get(),
                        R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"text":"a"}})"
                        "\n"
                        R"({"jsonrpc":"2.0","id":2,"meth)"));

    // Nothing else happens on the socket: the stall alone must bring the drop.
    std::string const received = read_until_closed(stalled.get());
    LineFramer framer(64 * 1024);
    framer.feed(received);
    auto answered = framer.next();
    ASSERT_TRUE(answered) << received;
    // The whole first request is answered before the drop, and the farewell error follows it on
    // the same connection.
    EXPECT_EQ(Json::parse(answered->text)["result"]["text"], "a");
    auto farewell = framer.next();
    ASSERT_TRUE(farewell) << received;
    EXPECT_EQ(Json::parse(farewell->text)["error"]["code"], -32600);
    EXPECT_NE(farewell->text.find("not finished in time"), std::string::npos) << farewell->text;

    // The quiet client, long past the bound, is still served.
    EXPECT_TRUE(open_and_silent(quiet.get()));
    ASSERT_OK(write_all(quiet.get(),
                        R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"text":"b"}})"
                        "\n"));
    pollfd ready{quiet.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
    char buffer[4096];
    ssize_t got = ::recv(quiet.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string(buffer, static_cast<size_t>(got)).find(R"("text":"b")"),
              std::string::npos);
}

// No ServerLoop here, so each pass is made by hand and can be checked: the first handles only the
// press and returns ChangedState, leaving the echo already sent for the next pass, which answers
// it and returns Idle.
TEST_F(AutomationSocket, PausesAfterAStateChangeUntilTheNextPass)
{
    MethodTable table = echo_table();
    auto server = listen(table);
    ASSERT_TRUE(server);
    auto client = AutomationClient::connect(socket_path());
    ASSERT_OK(client);
    ASSERT_OK(client.value().send_request("press", Json::object()));
    ASSERT_OK(client.value().send_request("echo", Json{{"text", "after"}}));

    // The first pass answers the press only; the frame comes before the next request.
    EXPECT_EQ(server->service(), ServiceResult::ChangedState);
    auto first = client.value().next_message(5s);
    ASSERT_OK(first);
    EXPECT_EQ(first.value()["result"]["handled"], true);
    EXPECT_EQ(server->service(), ServiceResult::Idle);
    auto second = client.value().next_message(5s);
    ASSERT_OK(second);
    EXPECT_EQ(second.value()["result"]["text"], "after");
}

} // namespace
} // namespace zarn_automation
