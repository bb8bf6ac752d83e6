/*
 * Makes the FIFO and starts a rescuer thread that waits up to `patience` for the destructor's
 * signal. If the signal never comes, the thread opens and closes the FIFO's other end once, then
 * exits.
 */
#include "tests/support/fifo.h"

#include "base/file_descriptor.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace git_client::testing {

FifoInPlaceOfFile::FifoInPlaceOfFile(std::filesystem::path path, std::chrono::milliseconds patience)
    : m_path(std::move(path))
{
    if (::mkfifo(m_path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO at " + m_path.string());
    m_rescuer = std::thread([this, patience] {
        std::unique_lock guard(m_lock);
        // The predicate covers spurious wakeups and a stop that is signalled before the wait
        // begins.
        if (m_stop_signal.wait_for(guard, patience, [this] { return m_stopped; }))
            return;
        // Opening both ends never blocks, and closing them again ends any reader's wait.
        FileDescriptor both_ends(::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    });
}

FifoInPlaceOfFile::~FifoInPlaceOfFile()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_stop_signal.notify_all();
    m_rescuer.join();
}

} // namespace git_client::testing
