#include "runtime/readiness_watcher.h"

#include "base/file_descriptor.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace zarn_ui {
namespace {

using git_client::FileDescriptor;
using namespace std::chrono_literals;

// Counts the watcher's wakes, as the event loop would see them.
class Wakes {
  public:
    void wake()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // Waits until at least `count` wakes came, at most `limit`; returns the count then.
    int wait_for(int count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
        return m_count;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;

    Pipe()
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe(ends), 0);
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
    }
    void send() { ASSERT_EQ(::write(write_end.get(), "x", 1), 1); }
    void drain()
    {
        char byte = 0;
        ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
    }
    pollfd readable() const { return pollfd{read_end.get(), POLLIN, 0}; }
};

// A wait that should end long before this; only a broken watcher reaches it.
constexpr auto generous = 10s;
// How long a wake that should not come is given to come all the same.
constexpr auto quiet = 200ms;

// A started watcher and the wakes it gave.
class Watching : public ::testing::Test {
  protected:
    void SetUp() override
    {
        watcher = ReadinessWatcher::start([this] { wakes.wake(); });
        ASSERT_NE(watcher, nullptr);
    }

    // No wake number `count` until a byte arrives on `pipe`, and then that wake.
    void expect_woken_by_a_byte(Pipe& pipe, int count)
    {
        EXPECT_EQ(wakes.wait_for(count, quiet), count - 1) << "woke with nothing ready";
        pipe.send();
        EXPECT_EQ(wakes.wait_for(count, generous), count);
    }

    Wakes wakes;
    std::unique_ptr<ReadinessWatcher> watcher;
};

TEST_F(Watching, WakesOnceWhenAWatchedDescriptorBecomesReady)
{
    Pipe pipe;
    watcher->watch({pipe.readable()});
    EXPECT_EQ(wakes.wait_for(1, quiet), 0) << "woke with nothing ready";

    pipe.send();
    EXPECT_EQ(wakes.wait_for(1, generous), 1);
    // Still readable, but the loop has not handed the set over again: no second wake.
    EXPECT_EQ(wakes.wait_for(2, quiet), 1);

    // Handed over again while still readable: the loop has not read it, so it wakes again.
    watcher->watch({pipe.readable()});
    EXPECT_EQ(wakes.wait_for(2, generous), 2);

    // Served and handed over: quiet until the next byte.
    pipe.drain();
    watcher->watch({pipe.readable()});
    expect_woken_by_a_byte(pipe, 3);
}

TEST_F(Watching, ANewSetReplacesTheOldOne)
{
    Pipe old_pipe;
    Pipe new_pipe;
    watcher->watch({old_pipe.readable()});
    watcher->watch({new_pipe.readable()});
    old_pipe.send();
    EXPECT_EQ(wakes.wait_for(1, quiet), 0) << "woke for a descriptor no longer watched";
    new_pipe.send();
    EXPECT_EQ(wakes.wait_for(1, generous), 1);
}

TEST_F(Watching, APassedDeadlineWakesOnceLikeAReadyDescriptor)
{
    Pipe pipe;
    auto const far = ReadinessWatcher::Clock::now() + 1h;
    watcher->watch({pipe.readable()}, far);
    EXPECT_EQ(wakes.wait_for(1, quiet), 0) << "woke long before the deadline";

    // The same descriptors with a deadline already past: a changed set, woken at once.
    watcher->watch({pipe.readable()}, ReadinessWatcher::Clock::now());
    EXPECT_EQ(wakes.wait_for(1, generous), 1);
    EXPECT_EQ(wakes.wait_for(2, quiet), 1) << "a passed deadline woke the loop twice";

    // Handed over without a deadline: only the descriptor wakes it again.
    watcher->watch({pipe.readable()});
    expect_woken_by_a_byte(pipe, 2);
}

TEST_F(Watching, StopsWhileWaiting)
{
    Pipe pipe;
    watcher->watch({pipe.readable()});
    watcher.reset(); // joins the thread blocked in poll; a hang fails the test by its timeout
    pipe.send();
    EXPECT_EQ(wakes.wait_for(1, quiet), 0);
}

} // namespace
} // namespace zarn_ui
