// Registration of our transports and the per-thread repository context they read.
#include "transport/transport.h"

#include "git2/git2.h"
#include "tests/support/test_support.h"

#include <git2/sys/transport.h>
#include <gtest/gtest.h>
#include <thread>

namespace git_client {
namespace {

using testing::TempDir;

// Returns -1 if it is ever called. The test only needs a factory to pass to
// git_transport_register.
int unused_factory(git_transport**, git_remote*, void*) noexcept
{
    return -1;
}

// A configuration that holds one value, so tests can tell configurations apart.
ConfigPtr config_with_marker(TempDir const& dir, std::string const& file, std::string const& value)
{
    git_config* config = nullptr;
    // Each call writes to its own file in dir, so configurations made with different file names
    // hold different markers.
    EXPECT_EQ(git_config_open_ondisk(&config, (dir.path() / file).c_str()), 0);
    EXPECT_EQ(git_config_set_string(config, "test.marker", value.c_str()), 0);
    return ConfigPtr(config);
}

// The marker of the configuration in this thread's slot, or the error's text.
std::string slot_marker()
{
    // Reads through the snapshot the context hands out, not through the entered configuration
    // itself. With nothing entered, the error chain reads "network operation has no repository
    // context".
    auto snapshot = TransportContext::config_snapshot();
    if (snapshot.is_error())
        return snapshot.error().chain();
    GitBuf value;
    // "(no marker)" tells a context without test.marker apart from an empty slot.
    if (git_config_get_string_buf(value.get(), snapshot.value().get(), "test.marker") != 0)
        return "(no marker)";
    return std::string(value.view());
}

class TransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }
};

TEST_F(TransportTest, RegistersEverySchemeOnceAndKeepsTheOutcome)
{
    ASSERT_OK(register_transports());
    // Every scheme is taken now: registering any of them again is refused by libgit2.
    for (char const* scheme : {"http", "https", "ssh", "git+ssh", "ssh+git"})
        EXPECT_EQ(git_transport_register(scheme, unused_factory, nullptr), GIT_EEXISTS) << scheme;
    // A second call registers nothing (it would fail with GIT_EEXISTS) and reports the same
    // success.
    EXPECT_OK(register_transports());
}

TEST_F(TransportTest, TheSlotIsEmptyUntilEntered)
{
    EXPECT_EQ(slot_marker(), "network operation has no repository context");
}

TEST_F(TransportTest, NestedEntriesRestoreWhatWasThereBefore)
{
    TempDir dir;
    ConfigPtr outer = config_with_marker(dir, "outer", "outer");
    ConfigPtr inner = config_with_marker(dir, "inner", "inner");
    {
        auto outer_guard = TransportContext::enter(outer.get());
        EXPECT_EQ(slot_marker(), "outer");
        {
            auto inner_guard = TransportContext::enter(inner.get());
            EXPECT_EQ(slot_marker(), "inner");
        }
        EXPECT_EQ(slot_marker(), "outer");
        {
            // A moved guard restores once, when its new owner goes.
            auto inner_guard = TransportContext::enter(inner.get());
            // After the move only moved restores the slot, and only once, when the block ends. The
            // slot therefore shows "outer" again, not an empty slot.
            auto moved = std::move(inner_guard);
            EXPECT_EQ(slot_marker(), "inner");
        }
        EXPECT_EQ(slot_marker(), "outer");
    }
    EXPECT_EQ(slot_marker(), "network operation has no repository context");
}

TEST_F(TransportTest, TheSnapshotDoesNotChangeWithTheConfiguration)
{
    TempDir dir;
    ConfigPtr config = config_with_marker(dir, "config", "before");
    auto guard = TransportContext::enter(config.get());
    auto snapshot = TransportContext::config_snapshot();
    ASSERT_OK(snapshot);
    // The configuration is changed after the snapshot was taken, and the snapshot still reads
    // "before".
    ASSERT_EQ(git_config_set_string(config.get(), "test.marker", "after"), 0);
    GitBuf value;
    ASSERT_EQ(git_config_get_string_buf(value.get(), snapshot.value().get(), "test.marker"), 0);
    EXPECT_EQ(value.view(), "before");
}

TEST_F(TransportTest, EachThreadHasItsOwnSlot)
{
    TempDir dir;
    ConfigPtr config = config_with_marker(dir, "config", "main thread");
    auto guard = TransportContext::enter(config.get());
    std::string seen_elsewhere;
    // The new thread starts with an empty slot even while the main thread holds a guard.
    std::thread([&] { seen_elsewhere = slot_marker(); }).join();
    EXPECT_EQ(seen_elsewhere, "network operation has no repository context");
    EXPECT_EQ(slot_marker(), "main thread");
}

TEST_F(TransportTest, FetchOutsideAContextFailsWithTheMessage)
{
    ASSERT_OK(register_transports());
    TempDir dir;
    testing::init_repository(dir.path());
    git_repository* raw_repository = nullptr;
    ASSERT_EQ(git_repository_open(&raw_repository, dir.str().c_str()), 0);
    RepositoryPtr repository(raw_repository);
    // The URL, scp-like and HTTP forms all fail with the context message, so each one checks the
    // context before any connection.
    for (char const* url : {"ssh://git@127.0.0.1:9/repo.git", "git@127.0.0.1:repo.git",
                            "http://127.0.0.1:9/repo.git"}) {
        git_remote* raw_remote = nullptr;
        ASSERT_EQ(git_remote_create_anonymous(&raw_remote, repository.get(), url), 0);
        RemotePtr remote(raw_remote);
        int rc = git_remote_fetch(remote.get(), nullptr, nullptr, nullptr);
        ASSERT_LT(rc, 0) << url;
        EXPECT_EQ(git_error_for(rc).message(), "network operation has no repository context")
            << url;
    }
}

} // namespace
} // namespace git_client
