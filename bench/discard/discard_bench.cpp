// Measures what keeping a discard for undo costs: discarding the changes to a 1 MiB file with
// the store (discard_file, which writes the file's content and the state it leaves into the
// object database and refs/git-client/discarded) against the same checkout of the index
// version without it. Target: at most 20 ms more.
//
//   discard_bench     discard_ms and discard_without_store_ms (medians), and their difference
//                     discard_overhead_ms (also in processor time, discard_overhead_cpu_ms),
//                     for a text file and, with the suffix _binary, incompressible bytes

#include "git/discard_ops.h"
#include "git/repository.h"
#include "git2/git2.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace git_client;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t file_size = 1 << 20;
constexpr int runs = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void write(fs::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool git(fs::path const& repo, std::string const& args)
{
    std::string command = "git -C '" + repo.string() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// 1 MiB of numbered source-like lines; `edited` changes every tenth line.
std::string text_file(bool edited)
{
    std::string out;
    for (int i = 0; out.size() < file_size; ++i)
        out += (edited && i % 10 == 0 ? "    edited(" : "    call(") + std::to_string(i) +
               ", \"an argument\", other_value);\n";
    out.resize(file_size);
    return out;
}

// 1 MiB that zlib cannot shrink, different for each seed.
std::string random_file(unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(file_size, '\0');
    for (auto& byte : out)
        byte = static_cast<char>(generator() & 0xff);
    return out;
}

// The discard's own work without the store: the index version of `file` checked out over it.
Result<void> checkout_from_index(std::string const& repo_path, std::string file)
{
    auto repo = TRY(open_repository(repo_path));
    char* raw = file.data();
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = {&raw, 1};
    if (int rc = git_checkout_index(repo.get(), nullptr, &options); rc < 0)
        return git_context_error("git restore " + file, rc);
    return {};
}

// Milliseconds on the clock and of the process's processor time; on a machine shared with
// other work the second moves less.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

double cpu_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures {
    Sample with_store;
    Sample without_store;
    bool failed = false;
};

Sample medians(std::vector<Sample> const& samples)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (auto const& sample : samples) {
        wall.push_back(sample.wall);
        cpu.push_back(sample.cpu);
    }
    return {median(wall), median(cpu)};
}

// Medians over interleaved runs; before every run the file is edited again and the kept
// entries are dropped, so each discard finds the same repository. Each run's edit is new to
// the repository (its first bytes number the run), as a user's edit is: the store writes and
// flushes a new object every time instead of finding the last run's.
Figures measure(fs::path const& repo, std::string const& edited)
{
    std::vector<Sample> with_store;
    std::vector<Sample> without_store;
    std::string const path = repo.string();
    int edit = 0;
    auto timed = [&](auto operation, std::vector<Sample>& samples) {
        std::string content = edited;
        std::string const number = std::to_string(edit++) + "\n";
        content.replace(0, number.size(), number);
        write(repo / "big.bin", content);
        fs::remove_all(repo / ".git" / "refs" / "git-client");
        fs::remove_all(repo / ".git" / "logs" / "refs" / "git-client");
        double const cpu_start = cpu_ms();
        auto const start = Clock::now();
        auto result = operation();
        double const wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        samples.push_back({wall, cpu_ms() - cpu_start});
        if (result.is_error()) {
            std::fprintf(stderr, "error: %s\n", result.error().chain().c_str());
            return false;
        }
        return true;
    };
    for (int run = 0; run < runs; ++run) {
        if (!timed([&] { return discard_file(path, "big.bin"); }, with_store) ||
            !timed([&] { return checkout_from_index(path, "big.bin"); }, without_store))
            return {{}, {}, true};
    }
    return {medians(with_store), medians(without_store), false};
}

void report(char const* suffix, Figures const& figures)
{
    if (figures.failed) {
        std::printf("discard_overhead%s_ms: unavailable (the discard failed)\n", suffix);
        return;
    }
    std::printf("discard%s_ms: %.2f\n", suffix, figures.with_store.wall);
    std::printf("discard_without_store%s_ms: %.2f\n", suffix, figures.without_store.wall);
    std::printf("discard_overhead%s_ms: %.2f (target <= 20)\n", suffix,
                figures.with_store.wall - figures.without_store.wall);
    std::printf("discard_overhead%s_cpu_ms: %.2f\n", suffix,
                figures.with_store.cpu - figures.without_store.cpu);
}

} // namespace

int main()
{
    char pattern[] = "/tmp/discard-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::printf("discard_overhead_ms: unavailable (no temporary folder)\n");
        return 1;
    }
    fs::path const repo = fs::path(pattern) / "repo";
    fs::create_directories(repo);
    git_libgit2_init();

    struct Case {
        char const* suffix;
        std::string committed;
        std::string edited;
    };
    Case const cases[] = {
        {"", text_file(false), text_file(true)},
        {"_binary", random_file(1), random_file(2)},
    };
    bool made = git(repo, "init -q -b main") && git(repo, "config user.name bench") &&
                git(repo, "config user.email bench@example.com");
    for (auto const& c : cases) {
        write(repo / "big.bin", c.committed);
        made = made && git(repo, "add big.bin") && git(repo, "commit -q -m base");
        if (!made) {
            std::printf("discard_overhead_ms: unavailable (git could not make the repository)\n");
            fs::remove_all(pattern);
            return 1;
        }
        report(c.suffix, measure(repo, c.edited));
    }

    git_libgit2_shutdown();
    fs::remove_all(pattern);
    return 0;
}
