#include "base/latest_job_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace git_client {
namespace {

using namespace std::chrono_literals;

// A gate the test opens: the job that waits on it holds the thread until then.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void enter_and_wait()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// While a job runs, the newest of the jobs submitted after it runs next and the others never
// do; the running job sees its flag turn true.
TEST(LatestJobThread, RunsOnlyTheNewestWaitingJobAndCancelsTheRunningOne)
{
    Gate gate;
    std::mutex mutex;
    std::vector<int> ran;
    bool first_cancelled = false;
    std::condition_variable done;
    {
        LatestJobThread thread("test-jobs");
        thread.submit([&](std::atomic<bool> const& cancelled) {
            gate.enter_and_wait();
            std::lock_guard lock(mutex);
            first_cancelled = cancelled.load();
            ran.push_back(1);
        });
        gate.wait_entered();
        for (int job = 2; job <= 4; ++job) {
            thread.submit([&, job](std::atomic<bool> const&) {
                std::lock_guard lock(mutex);
                ran.push_back(job);
                done.notify_all();
            });
        }
        gate.release();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return ran.size() == 2; }));
    }
    EXPECT_TRUE(first_cancelled);
    EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}

// cancel() turns the running job's flag and drops the waiting job.
TEST(LatestJobThread, CancelStopsTheRunningJobAndDropsTheWaitingOne)
{
    Gate gate;
    std::atomic<bool> waiting_ran = false;
    std::atomic<bool> saw_cancel = false;
    {
        LatestJobThread thread("test-jobs");
        thread.submit([&](std::atomic<bool> const& cancelled) {
            gate.enter_and_wait();
            while (!cancelled.load())
                std::this_thread::sleep_for(1ms);
            saw_cancel = true;
        });
        gate.wait_entered();
        thread.submit([&](std::atomic<bool> const&) { waiting_ran = true; });
        thread.cancel();
        EXPECT_TRUE(thread.is_busy());
        gate.release();
    }
    EXPECT_TRUE(saw_cancel);
    EXPECT_FALSE(waiting_ran);
}

} // namespace
} // namespace git_client
