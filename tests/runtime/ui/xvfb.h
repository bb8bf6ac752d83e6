#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn_ui::testing {

// A private X server on a display number it picks itself (Xvfb -displayfd), stopped again
// when the object goes. display() is empty when the server did not come up. The server does not
// reset when its last client leaves, so windows can open one after another.
class Xvfb {
  public:
    Xvfb()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The server goes with the test even when the test dies without cleaning up.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(ready[0]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        // Guards against a server that never answers; it normally answers within a second.
        pollfd pfd{ready[0], POLLIN, 0};
        while (::poll(&pfd, 1, 20'000) > 0) {
            char c;
            ssize_t n = ::read(ready[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(ready[0]);
        if (!number.empty())
            m_display = ":" + number;
    }

    ~Xvfb()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    Xvfb(Xvfb const&) = delete;
    Xvfb& operator=(Xvfb const&) = delete;

    std::string const& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(char const* name, char const* value) : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace zarn_ui::testing
