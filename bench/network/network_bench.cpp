// Fetch and push through our transports against the git CLI on the same loopback servers the
// tests use (lighttpd with `git http-backend`; sshd with an ssh-agent), on a generated
// repository of about 50,000 objects: a full fetch into an empty repository, an incremental
// fetch of 50 new commits and a push of 50 commits, over HTTP and over SSH. The two clients
// take turns in every round (the one to go first alternates) and the medians are compared.
// One more round, outside the timing, goes through a counting relay to show the bytes each
// client sent and received.
//
//   network_bench            all figures (builds the repository once, then reuses it)
//   network_bench ROUNDS     with another number of timed rounds (default 3)

#include "git/remote_ops.h"
#include "tests/support/counting_proxy.h"
#include "tests/support/http_server.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace git_client;
using namespace git_client::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generated history: files in directories, one in ten binary; each commit changes a few
// files; "base" is "main" 50 commits back.
constexpr int file_count = 2000;
constexpr int directory_count = 40;
constexpr int commit_count = 4000;
constexpr int files_per_commit = 5;
constexpr int new_commits = 50;

[[noreturn]] void fail(std::string const& what)
{
    std::fprintf(stderr, "network_bench: %s\n", what.c_str());
    std::exit(1);
}

CommandResult must_run(std::vector<std::string> const& argv, fs::path const& cwd = {},
                       std::vector<std::string> const& env = {}, std::string_view input = {})
{
    auto result = run_command(argv, cwd, env, input);
    if (result.status != 0) {
        std::string line;
        for (auto const& word : argv)
            line += word + " ";
        fail(line + "failed: " + result.err);
    }
    return result;
}

uint32_t next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state;
}

bool is_binary(int file)
{
    return file % 10 == 0;
}

std::string file_path(int file)
{
    char text[64];
    std::snprintf(text, sizeof text, "d%02d/f%04d.%s", file % directory_count, file,
                  is_binary(file) ? "bin" : "txt");
    return text;
}

std::string file_content(int file, int revision)
{
    if (is_binary(file)) {
        std::string bytes(4096 + (file % 4) * 1024, '\0');
        uint32_t state = static_cast<uint32_t>(file) * 100003u + static_cast<uint32_t>(revision);
        for (char& byte : bytes)
            byte = static_cast<char>(next_random(state) >> 24);
        return bytes;
    }
    std::string text;
    for (int line = 0; line < 12; ++line)
        text += "line " + std::to_string(line) + " of file " + std::to_string(file) +
                ", revision " + std::to_string(line == 6 ? revision : 0) + "\n";
    return text;
}

// The whole history as one `git fast-import` stream.
std::string fast_import_stream()
{
    std::string stream;
    auto modify = [&](int file, int revision) {
        std::string content = file_content(file, revision);
        stream += "M 100644 inline " + file_path(file) + "\ndata " +
                  std::to_string(content.size()) + "\n" + content + "\n";
    };
    uint32_t state = 7;
    for (int commit = 1; commit <= commit_count; ++commit) {
        std::string message = "commit " + std::to_string(commit) + "\n";
        long time = 1'500'000'000L + commit * 60L;
        stream += "commit refs/heads/main\nmark :" + std::to_string(commit) + "\n";
        stream += "author Bench Author <author@example.com> " + std::to_string(time) + " +0000\n";
        stream += "committer Bench Committer <committer@example.com> " + std::to_string(time) +
                  " +0000\n";
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        if (commit == 1) {
            for (int file = 0; file < file_count; ++file)
                modify(file, 0);
            continue;
        }
        stream += "from :" + std::to_string(commit - 1) + "\n";
        for (int i = 0; i < files_per_commit; ++i)
            modify(static_cast<int>(next_random(state) % file_count), commit);
    }
    stream += "reset refs/heads/base\nfrom :" + std::to_string(commit_count - new_commits) + "\n";
    return stream;
}

// Where the benchmarks keep what they build once, as scripts/make-bench-repo.sh does. Read
// before the environment is isolated.
fs::path bench_cache()
{
    char const* cache = std::getenv("GIT_CLIENT_BENCH_CACHE");
    char const* xdg = std::getenv("XDG_CACHE_HOME");
    char const* home = std::getenv("HOME");
    if (cache)
        return cache;
    if (xdg)
        return fs::path(xdg) / "git_client-bench";
    return fs::path(home ? home : "/tmp") / ".cache" / "git_client-bench";
}

// The generated repository (bare), made once under the benchmark cache.
fs::path generated_repository(fs::path const& cache)
{
    fs::path repo = cache / "network-v1.git";
    if (fs::exists(repo / ".complete"))
        return repo;
    std::fprintf(stderr, "network_bench: generating %s (once)\n", repo.c_str());
    fs::remove_all(repo);
    fs::create_directories(repo);
    must_run({"git", "init", "-q", "--bare", "-b", "main", repo.string()});
    must_run({"git", "-C", repo.string(), "fast-import", "--quiet"}, {}, {}, fast_import_stream());
    must_run({"git", "-C", repo.string(), "repack", "-a", "-d", "-q"});
    write_file(repo / ".complete", "");
    return repo;
}

std::string rev_parse(fs::path const& repo, std::string const& revision)
{
    std::string id = must_run({"git", "-C", repo.string(), "rev-parse", revision}).out;
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Tool { Ours, Git };

// One transport's servers as both clients reach them.
struct Endpoint {
    std::string name; // "http" or "ssh"
    // The URL of a served repository, directly or through the relay.
    std::function<std::string(std::string const& repository, bool relayed)> url;
    // Extra environment for the git CLI.
    std::vector<std::string> git_env;
    CountingProxy* relay = nullptr;
};

struct Bench {
    fs::path source; // the generated repository
    TempDir scratch{"git-client-network-bench"};
    int serial = 0;

    fs::path fresh_dir(std::string const& what)
    {
        return scratch.path() / (what + "-" + std::to_string(serial++));
    }

    // A repository holding what `refspec` fetches from the source, to be copied for each run.
    fs::path make_template(std::optional<std::string> const& refspec)
    {
        fs::path repo = fresh_dir("template");
        must_run({"git", "init", "-q", "-b", "main", repo.string()});
        if (refspec)
            must_run({"git", "-C", repo.string(), "fetch", "-q", "--update-head-ok",
                      source.string(), *refspec});
        return repo;
    }

    // A copy of `from` whose "origin" is `url`.
    fs::path prepared_clone(fs::path const& from, std::string const& url)
    {
        fs::path repo = fresh_dir("local");
        must_run({"cp", "-a", from.string(), repo.string()});
        must_run({"git", "-C", repo.string(), "remote", "add", "origin", url});
        return repo;
    }

    // Runs one operation with one tool; returns its seconds.
    double run(Tool tool, Endpoint const& endpoint, fs::path const& repo, bool push)
    {
        auto start = Clock::now();
        if (tool == Tool::Ours) {
            std::string path = repo.string();
            if (push) {
                auto pushed = git_client::push(path, "origin");
                if (pushed.is_error())
                    fail("push: " + pushed.error().chain());
            } else {
                auto fetched = git_client::fetch(path, "origin");
                if (fetched.is_error())
                    fail("fetch: " + fetched.error().chain());
            }
        } else if (push) {
            must_run({"git", "-C", repo.string(), "push", "-q", "origin", "main"}, {},
                     endpoint.git_env);
        } else {
            must_run({"git", "-C", repo.string(), "fetch", "-q", "origin"}, {}, endpoint.git_env);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

struct Scenario {
    std::string name; // "fetch_full", "fetch_incremental", "push"
    // Prepares the local repository (and the server) for one run; returns the repository.
    std::function<fs::path(Endpoint const&, bool relayed)> prepare;
    bool push = false;
};

struct Figures {
    std::map<Tool, std::vector<double>> seconds;
    std::map<Tool, std::pair<uint64_t, uint64_t>> bytes; // sent, received
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    fs::path const cache = bench_cache();
    isolate_git_configuration();
    Bench bench;
    bench.source = generated_repository(cache);
    fs::path const empty = bench.make_template(std::nullopt);
    fs::path const at_base = bench.make_template("refs/heads/base:refs/remotes/origin/main");
    // The local "main" is at the tip; the server's is at base.
    fs::path const at_tip = bench.make_template("refs/heads/main:refs/heads/main");
    std::string const base = rev_parse(bench.source, "base");
    // Neither client does housekeeping after a transfer.
    for (auto const& [key, value] : {std::pair{"gc.auto", "0"},
                                     {"maintenance.auto", "false"},
                                     {"user.name", "Bench"},
                                     {"user.email", "bench@example.com"}})
        must_run({"git", "config", "--global", key, value});

    GitHttpServer http;
    SshServer ssh;
    ScopedEnvironment home("HOME", ssh.home().string());
    ScopedEnvironment agent("SSH_AUTH_SOCK", ssh.agent_socket().string());
    // Our transport refuses custom SSH commands; the git CLI gets its own below.
    ScopedEnvironment no_ssh_command("GIT_SSH_COMMAND", std::nullopt);
    ScopedEnvironment no_ssh("GIT_SSH", std::nullopt);

    // The served repositories: "full.git" at the tip, "push-<transport>.git" reset to base
    // before every push.
    auto serve = [&](std::string const& name, std::string const& main) {
        fs::path bare = http.create_bare_repository(name);
        must_run({"git", "-C", bare.string(), "fetch", "-q", bench.source.string(),
                  main + ":refs/heads/main"});
        return bare;
    };
    fs::path full = serve("full.git", "main");
    std::map<std::string, fs::path> push_targets = {{"http", serve("push-http.git", "base")},
                                                    {"ssh", serve("push-ssh.git", "base")}};

    std::string const http_direct = http.url("");
    uint16_t const http_port =
        static_cast<uint16_t>(std::stoi(http_direct.substr(http_direct.rfind(':') + 1)));
    CountingProxy http_relay(http_port);
    CountingProxy ssh_relay(ssh.port());
    // The relay's address is another name for the SSH server: trust its keys there too.
    {
        std::string name = "[127.0.0.1]:" + std::to_string(ssh_relay.port());
        std::string lines = read_file(ssh.known_hosts_path()) +
                            ssh.known_hosts_line(HostKeyType::Ed25519, name) + "\n" +
                            ssh.known_hosts_line(HostKeyType::Ecdsa, name) + "\n";
        write_file(ssh.known_hosts_path(), lines);
    }
    std::string const ssh_command = "ssh -F /dev/null -o BatchMode=yes -o UserKnownHostsFile=" +
                                    ssh.known_hosts_path().string() +
                                    " -o StrictHostKeyChecking=yes";

    std::vector<Endpoint> endpoints = {
        {"http",
         [&](std::string const& repository, bool relayed) {
             std::string url = http.url(repository);
             if (!relayed)
                 return url;
             size_t port = url.find(':', url.find("://") + 3);
             size_t path = url.find('/', port);
             return url.substr(0, port) + ":" + std::to_string(http_relay.port()) +
                    url.substr(path);
         },
         {},
         &http_relay},
        {"ssh",
         [&](std::string const& repository, bool relayed) {
             uint16_t port = relayed ? ssh_relay.port() : ssh.port();
             return "ssh://" + ssh.user() + "@127.0.0.1:" + std::to_string(port) +
                    (http.repository_path(repository)).string();
         },
         {"GIT_SSH_COMMAND=" + ssh_command},
         &ssh_relay},
    };

    std::vector<Scenario> scenarios = {
        {"fetch_full",
         [&](Endpoint const& endpoint, bool relayed) {
             return bench.prepared_clone(empty, endpoint.url("full.git", relayed));
         }},
        {"fetch_incremental",
         [&](Endpoint const& endpoint, bool relayed) {
             return bench.prepared_clone(at_base, endpoint.url("full.git", relayed));
         }},
        {"push",
         [&](Endpoint const& endpoint, bool relayed) {
             must_run({"git", "-C", push_targets.at(endpoint.name).string(), "update-ref",
                       "refs/heads/main", base});
             return bench.prepared_clone(at_tip,
                                         endpoint.url("push-" + endpoint.name + ".git", relayed));
         },
         true},
    };

    std::map<std::string, Figures> figures;
    auto key = [](Scenario const& scenario, Endpoint const& endpoint) {
        return scenario.name + "_" + endpoint.name;
    };
    for (int round = 0; round < rounds; ++round) {
        for (auto const& endpoint : endpoints) {
            for (auto const& scenario : scenarios) {
                for (int turn = 0; turn < 2; ++turn) {
                    Tool tool = (round + turn) % 2 == 0 ? Tool::Ours : Tool::Git;
                    fs::path repo = scenario.prepare(endpoint, false);
                    figures[key(scenario, endpoint)].seconds[tool].push_back(
                        bench.run(tool, endpoint, repo, scenario.push));
                    fs::remove_all(repo);
                }
            }
        }
        std::fprintf(stderr, "network_bench: round %d of %d done\n", round + 1, rounds);
    }
    for (auto const& endpoint : endpoints) {
        for (auto const& scenario : scenarios) {
            for (Tool tool : {Tool::Ours, Tool::Git}) {
                fs::path repo = scenario.prepare(endpoint, true);
                endpoint.relay->reset_counts();
                bench.run(tool, endpoint, repo, scenario.push);
                figures[key(scenario, endpoint)].bytes[tool] = {endpoint.relay->bytes_to_server(),
                                                                endpoint.relay->bytes_to_client()};
                fs::remove_all(repo);
            }
        }
    }

    std::printf("%d rounds, medians in seconds; bytes sent/received by each client\n", rounds);
    for (auto const& endpoint : endpoints) {
        for (auto const& scenario : scenarios) {
            auto const& figure = figures[key(scenario, endpoint)];
            double ours = median(figure.seconds.at(Tool::Ours));
            double git = median(figure.seconds.at(Tool::Git));
            std::printf("%-24s ours %7.3f s  git %7.3f s  sent %10llu / %10llu  received %10llu / "
                        "%10llu\n",
                        key(scenario, endpoint).c_str(), ours, git,
                        static_cast<unsigned long long>(figure.bytes.at(Tool::Ours).first),
                        static_cast<unsigned long long>(figure.bytes.at(Tool::Git).first),
                        static_cast<unsigned long long>(figure.bytes.at(Tool::Ours).second),
                        static_cast<unsigned long long>(figure.bytes.at(Tool::Git).second));
        }
    }
    for (auto const& endpoint : endpoints) {
        for (auto const& scenario : scenarios) {
            auto const& figure = figures[key(scenario, endpoint)];
            std::printf("%s_vs_git_ratio %.2f\n", key(scenario, endpoint).c_str(),
                        median(figure.seconds.at(Tool::Ours)) /
                            median(figure.seconds.at(Tool::Git)));
        }
    }
    return 0;
}
