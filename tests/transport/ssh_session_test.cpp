// labels: ssh network
// The SSH session as libgit2's stream sees it: reads, writes, close and every bound, against a
// real sshd whose authorised key runs a forced command.
#include "transport/ssh_session.h"

#include "tests/support/scripted_ssh_server.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_support.h"
#include "transport/ssh_transport.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::ScopedEnvironment;
using testing::SshServer;
using testing::write_file;
using namespace std::chrono_literals;

class SshSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    // Connects for a fetch; the forced command decides what runs.
    std::shared_ptr<SshSession> open(SshSubtransport& subtransport)
    {
        auto session = subtransport.action(m_server.ssh_url(), GIT_SERVICE_UPLOADPACK_LS);
        EXPECT_OK(session);
        return session.is_ok() ? session.value() : nullptr;
    }

    // Everything the command writes until the end of its output, read through `size` bytes
    // at a time; or the error's text.
    std::string read_all(SshSession& session, size_t size)
    {
        std::string output;
        std::vector<char> buffer(size);
        for (;;) {
            auto count = session.read(buffer);
            if (count.is_error())
                return count.error().chain();
            if (count.value() == 0)
                return output;
            EXPECT_LE(count.value(), size);
            output.append(buffer.data(), count.value());
        }
    }

    // Trusts `scripted` through known_hosts; returns its "ssh://git@127.0.0.1:PORT" for URLs.
    std::string trust(testing::ScriptedSshServer const& scripted)
    {
        write_file(m_server.known_hosts_path(), scripted.known_hosts_line() + "\n");
        return "ssh://git@127.0.0.1:" + std::to_string(scripted.port());
    }

    // Writes `text` to a session whose command is "cat" and expects it back in one read.
    static void expect_echo(SshSession& session, std::string const& text)
    {
        ASSERT_OK(session.write(std::span(text.data(), text.size())));
        std::vector<char> buffer(100);
        auto count = session.read(buffer);
        ASSERT_OK(count);
        EXPECT_EQ(std::string(buffer.data(), count.value()), text);
    }

    // Shortens the limits of new connections for one test.
    void shorten_limits(std::chrono::milliseconds io)
    {
        SshLimits limits = m_shipped;
        limits.io = io;
        set_ssh_limits(limits);
    }

    void TearDown() override { set_ssh_limits(m_shipped); }

    SshServer m_server;
    ScopedEnvironment m_home{"HOME", m_server.home().string()};
    ScopedEnvironment m_agent_socket{"SSH_AUTH_SOCK", m_server.agent_socket().string()};
    SshLimits const m_shipped = ssh_limits();
};

TEST_F(SshSessionTest, ReadsTheCommandsOutputThenTheEnd)
{
    struct ExitCase {
        char const* command;
        std::string expected;
    };
    ExitCase const cases[] = {
        {"printf hello", "hello"},
        {"printf hello; echo noise >&2; exit 0", "hello"},
        {"exit 3", "remote Git command exited with status 3"},
        {"echo 'fatal: no' >&2; exit 128", "remote Git command exited with status 128"},
        {"kill -KILL $$", "remote rejected or terminated the Git command"},
        // The server's side of the connection dies: no more messages, so the output ends
        // (Git's own protocol tells a cut answer from a whole one).
        {"kill -KILL $PPID", ""},
    };
    for (auto const& row : cases) {
        m_server.set_forced_command(row.command);
        SshSubtransport subtransport(std::nullopt);
        auto session = open(subtransport);
        ASSERT_TRUE(session);
        EXPECT_EQ(read_all(*session, 100), row.expected) << row.command;
        EXPECT_OK(subtransport.close());
    }
}

TEST_F(SshSessionTest, KeepsWhatDidNotFitForTheNextRead)
{
    // The server sends everything, then stays silent without closing: a remainder lost
    // between reads would never arrive and the read would time out.
    shorten_limits(5s);
    m_server.set_forced_command("seq 1 10000; sleep 10");
    std::string expected;
    for (int number = 1; number <= 10000; ++number)
        expected += std::to_string(number) + "\n";

    SshSubtransport subtransport(std::nullopt);
    auto session = open(subtransport);
    ASSERT_TRUE(session);
    std::string output;
    std::vector<char> buffer(1000);
    while (output.size() < expected.size()) {
        auto count = session->read(buffer);
        ASSERT_OK(count);
        ASSERT_GT(count.value(), 0u);
        ASSERT_LE(count.value(), buffer.size());
        output.append(buffer.data(), count.value());
    }
    EXPECT_EQ(output, expected);
    EXPECT_OK(subtransport.close());
}

// A message larger than the caller's buffer is handed out over several reads, the rest
// without waiting for the server (which sends nothing more: a read that waited would time out).
TEST_F(SshSessionTest, ServesTheRestOfAMessageWithoutWaiting)
{
    shorten_limits(2s);
    std::string message(30000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>('a' + i % 26);
    testing::ScriptedSshServer scripted({.data = message});
    SshSubtransport subtransport(std::nullopt);
    auto session =
        subtransport.action(trust(scripted) + "/srv/repo.git", GIT_SERVICE_UPLOADPACK_LS);
    ASSERT_OK(session);
    EXPECT_EQ(scripted.executed_command(), "git-upload-pack '/srv/repo.git'");

    std::vector<char> buffer(16384);
    std::string received;
    for (size_t expected : {16384u, 13616u}) {
        auto count = session.value()->read(buffer);
        ASSERT_OK(count);
        EXPECT_EQ(count.value(), expected);
        received.append(buffer.data(), count.value());
    }
    EXPECT_EQ(received, message);
    EXPECT_OK(subtransport.close());
}

// A server that refuses to run the command: the connection itself succeeded, so the refusal is
// the command's outcome, reported by the first read without the "SSH: " of connection errors.
TEST_F(SshSessionTest, ARefusedCommandFailsTheFirstRead)
{
    testing::ScriptedSshServer scripted({.refuse_exec = true});
    SshSubtransport subtransport(std::nullopt);
    auto session = subtransport.action(trust(scripted) + "/repo.git", GIT_SERVICE_RECEIVEPACK_LS);
    ASSERT_OK(session);
    EXPECT_EQ(scripted.executed_command(), "git-receive-pack '/repo.git'");
    std::vector<char> buffer(100);
    auto read = session.value()->read(buffer);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().chain(), "remote rejected or terminated the Git command");
    EXPECT_OK(subtransport.close());
}

TEST_F(SshSessionTest, ReadsAndWritesGiveUpAtTheirLimit)
{
    shorten_limits(1s);
    // The command neither writes nor reads: reads wait for data and writes for window space.
    m_server.set_forced_command("sleep 5");
    SshSubtransport subtransport(std::nullopt);
    auto session = open(subtransport);
    ASSERT_TRUE(session);
    std::vector<char> buffer(100);
    auto read = session->read(buffer);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().chain(), "SSH read timed out");

    std::vector<char> const bytes(16 * 1024 * 1024, 'x');
    auto written = session->write(bytes);
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().chain(), "SSH write timed out");
    EXPECT_OK(subtransport.close());
}

TEST_F(SshSessionTest, CloseEndsTheSessionOnceAndAllowsANewOne)
{
    m_server.set_forced_command("cat");
    SshSubtransport subtransport(std::nullopt);
    auto session = open(subtransport);
    ASSERT_TRUE(session);

    // Only one session at a time; the open one stays usable.
    auto second = subtransport.action(m_server.ssh_url(), GIT_SERVICE_UPLOADPACK_LS);
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().chain(), "SSH session is already open");
    // The refused connection is dropped, not closed: sshd sees it go without a disconnect.
    ASSERT_TRUE(m_server.log_shows("Closing connection to 127.0.0.1 port")) << m_server.log();
    EXPECT_EQ(m_server.log().find("Received disconnect"), std::string::npos) << m_server.log();
    std::string const echo = "ping\n";
    ASSERT_NO_FATAL_FAILURE(expect_echo(*session, echo));

    EXPECT_OK(subtransport.close());
    EXPECT_OK(subtransport.close());
    auto after_close = session->write(std::span(echo.data(), echo.size()));
    ASSERT_TRUE(after_close.is_error());
    EXPECT_EQ(after_close.error().chain(), "SSH session is closed");
    std::vector<char> buffer(100);
    auto end = session->read(buffer);
    ASSERT_OK(end);
    EXPECT_EQ(end.value(), 0u);
    EXPECT_TRUE(m_server.log_shows("Received disconnect from 127.0.0.1 port")) << m_server.log();
    EXPECT_TRUE(m_server.log_shows(":11: Git operation finished")) << m_server.log();

    // The subtransport may connect again after close.
    auto again = open(subtransport);
    ASSERT_TRUE(again);
    EXPECT_OK(subtransport.close());
}

TEST_F(SshSessionTest, AFailedActionLeavesTheOpenSessionAlone)
{
    m_server.set_forced_command("cat");
    SshSubtransport subtransport(std::nullopt);
    auto session = open(subtransport);
    ASSERT_TRUE(session);
    auto refused = subtransport.action("ssh://" + m_server.user() + "@127.0.0.1:1/repo",
                                       GIT_SERVICE_UPLOADPACK_LS);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().chain().starts_with("SSH: ")) << refused.error().chain();
    ASSERT_NO_FATAL_FAILURE(expect_echo(*session, "still here\n"));
    EXPECT_OK(subtransport.close());
}

} // namespace
} // namespace git_client
