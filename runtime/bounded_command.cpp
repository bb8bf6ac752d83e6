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
using git_client::Error;
using git_client::FileDescriptor;
using git_client::Result;

using Clock = std::chrono::steady_clock;

// Longer limits are clamped so that the deadline stays representable.
constexpr auto longest_time_limit = std::chrono::hours(24 * 365);
constexpr size_t read_chunk = 64 * 1024;
constexpr size_t write_chunk = 64 * 1024;

// Both ends close-on-exec and numbered 3 or above, so that the child's dup2 onto 0 and 1 never
// maps a descriptor onto itself (which would keep it close-on-exec). Returns 0 or the errno.
int make_pipe(FileDescriptor& read_end, FileDescriptor& write_end)
{
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0)
        return errno;
    FileDescriptor ends[2] = {FileDescriptor(raw[0]), FileDescriptor(raw[1])};
    for (auto& end : ends) {
        if (end.get() >= 3)
            continue;
        FileDescriptor moved(::fcntl(end.get(), F_DUPFD_CLOEXEC, 3));
        if (!moved.is_open())
            return errno;
        end = std::move(moved);
    }
    read_end = std::move(ends[0]);
    write_end = std::move(ends[1]);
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

Error fail(FailureKind kind, std::string message)
{
    return Error::own(std::move(message), kind);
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

// The four ends of the child's standard input and output pipes.
struct Pipes {
    FileDescriptor input_read;
    FileDescriptor input_write;
    FileDescriptor output_read;
    FileDescriptor output_write;
};

// Both pipes, the parent's ends non-blocking.
Result<Pipes> open_pipes()
{
    Pipes pipes;
    if (int error = make_pipe(pipes.input_read, pipes.input_write))
        return fail(FailureKind::StartFailed, "could not create a pipe: " + errno_text(error));
    if (int error = make_pipe(pipes.output_read, pipes.output_write))
        return fail(FailureKind::StartFailed, "could not create a pipe: " + errno_text(error));
    int error = set_non_blocking(pipes.input_write.get());
    if (!error)
        error = set_non_blocking(pipes.output_read.get());
    if (error)
        return fail(FailureKind::StartFailed, "could not prepare a pipe: " + errno_text(error));
    return pipes;
}

// What the child may be waited for with: a pidfd becomes readable when the child exits; without
// one (old kernels) the wait wakes up every few milliseconds to ask.
constexpr int exit_poll_interval_ms = 10;

// Which of the parent's descriptors are ready after a wait.
struct Ready {
    bool output = false;
    bool input = false;
    bool exit = false;
};

// The parent's side of a running child: feeds it its input and collects its output until it
// exits. Failures carry their FailureKind.
class Exchange {
  public:
    Exchange(std::string const& name, Pipes& pipes, pid_t pid, std::string_view input,
             size_t output_cap)
        : m_name(name), m_pid(pid), m_input_write(pipes.input_write),
          m_output_read(pipes.output_read), m_exit(open_pidfd(pid)), m_input(input),
          m_output_cap(output_cap)
    {
        if (m_input.empty())
            m_input_write.reset();
    }

    // Returns once the child has exited and all it wrote has been read, or fails when the
    // deadline passes, the output goes over the cap or a pipe fails.
    Result<void> until_exit(Clock::time_point deadline)
    {
        while (true) {
            Ready ready = TRY(wait(deadline));
            if (ready.output)
                TRY(drain());
            if (ready.input)
                TRY(write_input());
            bool exited = m_exit.is_open() ? ready.exit : has_exited(m_pid);
            // Everything the child wrote is in the pipe by now. A grandchild that still holds
            // the pipe open is not waited for: it goes with the process group.
            if (exited)
                return drain();
        }
    }

    std::string take_output() { return std::move(m_output); }

  private:
    // Waits until a descriptor is ready or the next look at the child is due.
    Result<Ready> wait(Clock::time_point deadline) const
    {
        while (true) {
            auto const now = Clock::now();
            if (now >= deadline)
                return fail(FailureKind::TimedOut, m_name + " did not finish in time");
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
            if (!m_exit.is_open())
                timeout = std::min(timeout, exit_poll_interval_ms);

            pollfd fds[3] = {
                {m_output_read.get(), POLLIN, 0},
                {m_input_write.get(), POLLOUT, 0},
                {m_exit.get(), POLLIN, 0},
            };
            if (::poll(fds, 3, timeout) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(FailureKind::Io,
                            "could not wait for " + m_name + ": " + errno_text(errno));
            }
            return Ready{fds[0].revents != 0, fds[1].revents != 0, fds[2].revents != 0};
        }
    }

    // Reads what the pipe holds now.
    Result<void> drain()
    {
        char buffer[read_chunk];
        while (m_output_read.is_open()) {
            ssize_t count = ::read(m_output_read.get(), buffer, sizeof buffer);
            if (count > 0) {
                m_output.append(buffer, static_cast<size_t>(count));
                if (m_output.size() > m_output_cap)
                    return fail(FailureKind::OutputTooLarge, m_name + " wrote more than " +
                                                                 std::to_string(m_output_cap) +
                                                                 " bytes");
                continue;
            }
            if (count == 0) {
                m_output_read.reset();
                return {};
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return fail(FailureKind::Io,
                            "could not read from " + m_name + ": " + errno_text(errno));
            return {};
        }
        return {};
    }

    // Writes the next piece of the input; closes the pipe once all is written or the child
    // has closed its end.
    Result<void> write_input()
    {
        size_t length = std::min(write_chunk, m_input.size() - m_written);
        ssize_t count = ::write(m_input_write.get(), m_input.data() + m_written, length);
        if (count > 0)
            m_written += static_cast<size_t>(count);
        else if (count < 0 && errno == EPIPE)
            // The child closed its input: it has read all it wants.
            m_input_write.reset();
        else if (count < 0 && errno != EAGAIN && errno != EINTR)
            return fail(FailureKind::Io, "could not write to " + m_name + ": " + errno_text(errno));
        if (m_written == m_input.size())
            m_input_write.reset();
        return {};
    }

    std::string const& m_name;
    pid_t m_pid;
    // The parent's ends stay with the caller, so they close only after the child is gone.
    FileDescriptor& m_input_write;
    FileDescriptor& m_output_read;
    FileDescriptor m_exit;
    std::string_view m_input;
    size_t m_written = 0;
    std::string m_output;
    size_t m_output_cap;
};

// Refuses a run that cannot go as asked before anything is started.
Result<void> check_request(std::string const& name, std::vector<std::string> const& arguments,
                           std::chrono::milliseconds time_limit)
{
    if (time_limit <= std::chrono::milliseconds::zero())
        return fail(FailureKind::TimedOut, name + " was not started: no time left");
    // A NUL would silently cut an argument short and run a different command.
    bool has_nul = name.find('\0') != std::string::npos;
    for (auto const& argument : arguments)
        has_nul = has_nul || argument.find('\0') != std::string::npos;
    if (has_nul)
        return fail(FailureKind::StartFailed, "a command argument contains a NUL byte");
    return {};
}

} // namespace

Result<Completed> run(std::string_view program, std::vector<std::string> const& arguments,
                      std::string_view input, size_t output_cap,
                      std::chrono::milliseconds time_limit)
{
    std::string const name(program);
    TRY(check_request(name, arguments, time_limit));
    auto const deadline =
        Clock::now() + std::min<std::chrono::milliseconds>(time_limit, longest_time_limit);
    Pipes pipes = TRY(open_pipes());

    SigpipeBlock sigpipe_block;
    auto spawned = spawn(name, arguments, pipes.input_read.get(), pipes.output_write.get());
    if (spawned.error == ENOENT)
        return fail(FailureKind::ProgramNotFound, "program not found: " + name);
    if (spawned.error)
        return fail(FailureKind::StartFailed,
                    "could not start " + name + ": " + errno_text(spawned.error));
    Child child(spawned.pid);
    pipes.input_read.reset();
    pipes.output_write.reset();

    Exchange exchange(name, pipes, child.pid(), input, output_cap);
    TRY(exchange.until_exit(deadline));
    int status = child.kill_group_and_reap();
    if (status < 0)
        return fail(FailureKind::Io, "could not wait for " + name);
    return Completed{status, exchange.take_output()};
}

} // namespace bounded_command
