// labels: remote network
// A process whose transports could not be registered: every remote operation fails with the
// stored text and never reaches the remote. This runs in its own process because the outcome
// of registration lasts for the life of the process.
#include "git/remote_ops.h"

#include "tests/remote/remote_repos.h"
#include "tests/support/test_support.h"
#include "transport/transport.h"

#include <git2/sys/transport.h>

namespace git_client {
namespace {

int unused_factory(git_transport**, git_remote*, void*) noexcept
{
    return -1;
}

TEST(RegistrationFailureTest, EveryOperationReportsTheStoredFailureWithoutTouchingTheRemote)
{
    testing::isolate_git_configuration();
    // Taking "http" first makes our own registration of it fail.
    ASSERT_EQ(git_transport_register("http", unused_factory, nullptr), 0);
    auto registered = register_transports();
    ASSERT_TRUE(registered.is_error());
    std::string const stored = registered.error().chain();
    ASSERT_FALSE(stored.empty());

    testing::TempDir dir;
    testing::ServerAndClone repos(dir.path());
    std::string const tracking_before =
        testing::rev_parse(repos.work(), "refs/remotes/origin/main");
    repos.advance_server();
    std::string const path = repos.work().string();

    auto fetched = fetch(path, std::nullopt);
    ASSERT_TRUE(fetched.is_error());
    EXPECT_EQ(fetched.error().chain(), "git fetch origin: " + stored);
    auto pulled = pull(path, std::nullopt);
    ASSERT_TRUE(pulled.is_error());
    EXPECT_EQ(pulled.error().chain(), "git fetch origin: " + stored);
    testing::commit_file(repos.work(), "local.txt", "mine\n", "local work");
    auto pushed = push(path, std::nullopt);
    ASSERT_TRUE(pushed.is_error());
    EXPECT_EQ(pushed.error().chain(), "git push origin main: " + stored);

    // The same outcome every time, and the remote was never contacted.
    auto again = register_transports();
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().chain(), stored);
    EXPECT_EQ(testing::rev_parse(repos.work(), "refs/remotes/origin/main"), tracking_before);
    EXPECT_NE(testing::rev_parse(repos.bare(), "main"), testing::rev_parse(repos.work(), "main"));
}

} // namespace
} // namespace git_client
