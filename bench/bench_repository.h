#pragma once

#include <cstdio>
#include <string>

namespace git_client::bench {

// The path of a benchmark repository of `kind` ("large", "changed"), printed by the generator
// script, which builds it on first use; empty when the script fails.
inline std::string bench_repository(char const* source_dir, char const* kind)
{
    std::string const command = std::string(source_dir) + "/scripts/make-bench-repo.sh " + kind;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buffer[4096] = {};
    std::string path;
    while (fgets(buffer, sizeof buffer, pipe))
        path = buffer;
    if (pclose(pipe) != 0)
        return {};
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

} // namespace git_client::bench
