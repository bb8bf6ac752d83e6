#include "runtime/bounded_command.h"

#include "base/errno_text.h"
#include "base/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace bounded_command {

namespace {

using git_client::errno_text;
using git_client::FileDescriptor;

using Clock = std::chrono::steady_clock;

// Longer limits are clamped so that the deadline stays representable.
constexpr auto longest_time_limit = std::chrono::hours(24 * 365);
constexpr size_t read_chunk = 64 * 1024;
constexpr size_t write_chunk = 64 * 1024;

// Both ends close-on-exec and numbered 3 or above, so that the child's dup2 onto 0 and 1 never
// maps a descriptor onto itself (which would keep it close-on-exec).
int make_pipe(FileDescriptor& read_end, FileDescriptor& write_end)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    for (int& end : ends) {
        if (end < 3) {
            int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            int error = errno;
            ::close(end);
            end = moved;
            if (moved < 0) {
                ::close(ends[0] >= 0 ? ends[0] : ends[1]);
                return error;
            }
        }
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return 0;
}

int set_non_blocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

// The started child and its process group. Whatever path leaves run(), the group is killed
// and the child reaped, so neither a process nor a zombie is left behind.
class Child {
  public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child()
    {
        if (!m_reaped)
            kill_group_and_reap();
    }

    pid_t pid() const { return m_pid; }

    // Kills whatever is left of the group (grandchildren included) and returns the child's
    // exit status, or 128 + the signal number that ended it, or -1 when the child could not be
    // waited for. Killing before reaping matters: while the child is unreaped its pid, and so
    // the group id, cannot be reused.
    int kill_group_and_reap()
    {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(m_pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        m_reaped = true;
        if (waited != m_pid)
            return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

  private:
    pid_t m_pid;
    bool m_reaped = false;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// The signal is blocked on this thread while the child runs, and one raised by our own writes
// is taken off the pending set before the old mask comes back.
class SigpipeBlock {
  public:
    SigpipeBlock()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previous_mask);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlock(SigpipeBlock const&) = delete;
    SigpipeBlock& operator=(SigpipeBlock const&) = delete;
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            timespec const no_wait{};
            ::sigtimedwait(&m_sigpipe, nullptr, &no_wait);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
    }

  private:
    sigset_t m_sigpipe;
    sigset_t m_previous_mask;
    bool m_was_pending = false;
};

Outcome fail(FailureKind kind, std::string message)
{
    return Outcome{std::nullopt, Failure{kind, std::move(message)}};
}

struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// Starts the child in a process group of its own with standard input and output on the given
// pipe ends, standard error on /dev/null, no other descriptor, an empty signal mask and the
// default action for the signals a caller may ignore.
Spawned spawn(std::string const& program, std::vector<std::string> const& arguments, int input_fd,
              int output_fd)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions))
        return {-1, error};
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return {-1, error};
    }

    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal :
         {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);

    int error = posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    if (!error)
        error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!error)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!error)
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!error)
        error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error)
        error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (!error)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    // glibc reports a failed exec (ENOENT when the program is nowhere on PATH) as the return
    // value, after the child has gone.
    if (!error)
        error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return {error ? -1 : pid, error};
}

// glibc 2.36's <sys/pidfd.h> lacks C++ linkage, so the system call is made directly.
int open_pidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool has_exited(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

} // namespace

Outcome run(std::string_view program, std::vector<std::string> const& arguments,
            std::string_view input, size_t output_cap, std::chrono::milliseconds time_limit)
{
    std::string const name(program);
    if (time_limit <= std::chrono::milliseconds::zero())
        return fail(FailureKind::TimedOut, name + " was not started: no time left");
    // A NUL would silently cut an argument short and run a different command.
    bool has_nul = name.find('\0') != std::string::npos;
    for (auto const& argument : arguments)
        has_nul = has_nul || argument.find('\0') != std::string::npos;
    if (has_nul)
        return fail(FailureKind::StartFailed, "a command argument contains a NUL byte");
    auto const deadline =
        Clock::now() + std::min<std::chrono::milliseconds>(time_limit, longest_time_limit);

    FileDescriptor input_read, input_write, output_read, output_write;
    if (int error = make_pipe(input_read, input_write))
        return fail(FailureKind::StartFailed, "could not create a pipe: " + errno_text(error));
    if (int error = make_pipe(output_read, output_write))
        return fail(FailureKind::StartFailed, "could not create a pipe: " + errno_text(error));
    int error = set_non_blocking(input_write.get());
    if (!error)
        error = set_non_blocking(output_read.get());
    if (error)
        return fail(FailureKind::StartFailed, "could not prepare a pipe: " + errno_text(error));

    SigpipeBlock sigpipe_block;
    auto spawned = spawn(name, arguments, input_read.get(), output_write.get());
    if (spawned.error == ENOENT)
        return fail(FailureKind::ProgramNotFound, "program not found: " + name);
    if (spawned.error)
        return fail(FailureKind::StartFailed,
                    "could not start " + name + ": " + errno_text(spawned.error));
    Child child(spawned.pid);
    input_read.reset();
    output_write.reset();

    // A pidfd becomes readable when the child exits; without one (old kernels) the loop wakes up
    // every few milliseconds to ask.
    FileDescriptor exit_fd(open_pidfd(child.pid()));
    constexpr int exit_poll_interval_ms = 10;

    size_t written = 0;
    if (input.empty())
        input_write.reset();
    std::string output;

    // Reads what the pipe holds now; sets `failure` when the output goes over the cap or reading
    // fails.
    auto drain = [&](std::optional<Outcome>& failure) {
        char buffer[read_chunk];
        while (output_read.is_open()) {
            ssize_t count = ::read(output_read.get(), buffer, sizeof buffer);
            if (count > 0) {
                output.append(buffer, static_cast<size_t>(count));
                if (output.size() > output_cap) {
                    failure =
                        fail(FailureKind::OutputTooLarge,
                             name + " wrote more than " + std::to_string(output_cap) + " bytes");
                    return;
                }
                continue;
            }
            if (count == 0) {
                output_read.reset();
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                failure =
                    fail(FailureKind::Io, "could not read from " + name + ": " + errno_text(errno));
            return;
        }
    };

    while (true) {
        auto const now = Clock::now();
        if (now >= deadline)
            return fail(FailureKind::TimedOut, name + " did not finish in time");
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int timeout = static_cast<int>(std::min<long long>(wait, INT_MAX));
        if (!exit_fd.is_open())
            timeout = std::min(timeout, exit_poll_interval_ms);

        pollfd fds[3] = {
            {output_read.get(), POLLIN, 0},
            {input_write.get(), POLLOUT, 0},
            {exit_fd.get(), POLLIN, 0},
        };
        if (::poll(fds, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return fail(FailureKind::Io, "could not wait for " + name + ": " + errno_text(errno));
        }

        std::optional<Outcome> failure;
        if (fds[0].revents)
            drain(failure);
        if (failure)
            return *failure;

        if (fds[1].revents) {
            size_t length = std::min(write_chunk, input.size() - written);
            ssize_t count = ::write(input_write.get(), input.data() + written, length);
            if (count > 0)
                written += static_cast<size_t>(count);
            else if (count < 0 && errno == EPIPE)
                // The child closed its input: it has read all it wants.
                input_write.reset();
            else if (count < 0 && errno != EAGAIN && errno != EINTR)
                return fail(FailureKind::Io,
                            "could not write to " + name + ": " + errno_text(errno));
            if (written == input.size())
                input_write.reset();
        }

        bool exited = exit_fd.is_open() ? fds[2].revents != 0 : has_exited(child.pid());
        if (exited) {
            // Everything the child wrote is in the pipe by now. A grandchild that still holds
            // the pipe open is not waited for: it goes with the process group.
            drain(failure);
            if (failure)
                return *failure;
            break;
        }
    }

    int status = child.kill_group_and_reap();
    if (status < 0)
        return fail(FailureKind::Io, "could not wait for " + name);
    return Outcome{Completed{status, std::move(output)}, std::nullopt};
}

} // namespace bounded_command
