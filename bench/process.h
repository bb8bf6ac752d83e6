#pragma once

// Running other programs from the benchmarks: the git CLI they are measured against, and the
// benchmark itself in a fresh process.

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace git_client::bench {

// Runs a program with its output thrown away and waits for it; fills `usage` (when given) with
// what the child used. Returns its exit status, or -1 when it could not start or did not exit.
inline int run_quietly(std::vector<std::string> const& argv, rusage* usage = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int const rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ignored{};
    wait4(pid, &status, 0, usage ? usage : &ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a shell command; what it printed so far when it fails.
inline std::string output_of(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 65536> buffer{};
    while (size_t read = fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), read);
    pclose(pipe);
    return out;
}

// The standard output of a shell command without its trailing line breaks, for a command that
// prints a single value (a commit id, a path).
inline std::string value_of(std::string const& command)
{
    std::string out = output_of(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace git_client::bench
