/*
 * Runs jobs on one named worker thread and keeps only the most recent job waiting. submit replaces
 * any waiting job and sets the running job's cancel flag. cancel clears the waiting job and sets
 * the same flag. The destructor does both, then joins the thread.
 */
#include "base/latest_job_thread.h"

#include <pthread.h>

namespace git_client {

LatestJobThread::LatestJobThread(std::string name) : m_name(std::move(name))
{
    m_thread = std::thread([this] { run(); });
}

LatestJobThread::~LatestJobThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting = nullptr;
        if (m_running)
            m_running->store(true);
    }
    m_wake.notify_all();
    m_thread.join();
}

void LatestJobThread::submit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting = std::move(job);
        if (m_running)
            m_running->store(true);
    }
    m_wake.notify_all();
}

void LatestJobThread::cancel()
{
    std::lock_guard lock(m_mutex);
    m_waiting = nullptr;
    if (m_running)
        m_running->store(true);
}

bool LatestJobThread::is_busy() const
{
    std::lock_guard lock(m_mutex);
    return m_running || m_waiting;
}

void LatestJobThread::run()
{
    // Linux thread names hold at most 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        if (m_stopping)
            return;
        Job job = std::move(m_waiting);
        m_waiting = nullptr;
        // Each job gets a fresh flag, so a cancel issued while one job runs never marks the next
        // one.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_running = cancelled;
        // The lock is released while the job runs, so submit and cancel never wait for the job to
        // finish.
        lock.unlock();
        job(*cancelled);
        // The job's captures go before the next one starts.
        job = nullptr;
        lock.lock();
        m_running.reset();
    }
}

} // namespace git_client
