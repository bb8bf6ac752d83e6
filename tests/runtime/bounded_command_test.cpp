/*
 * Exercises bounded_command::run, which starts a program with an argument list, feeds it an input
 * string and collects its standard output up to a byte cap before a deadline. Each call returns
 * either a Completed holding the exit status and output, or an error tagged with a FailureKind.
 * Two parameterized suites cover normal completion and the output cap. Standalone tests cover
 * large two-way streaming, a child that ignores its input, group kills at the deadline, telling
 * start failures apart, and leftover descriptors or children. The tests rely on Linux features:
 * /proc/self/fd and the prctl child subreaper.
 */
#include "runtime/bounded_command.h"

#include "tests/support/test_support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bounded_command::Completed;
using bounded_command::FailureKind;
using Outcome = git_client::Result<Completed>;
using namespace std::chrono_literals;

// Cap for tests where output size is not under test; the same 65536 is the boundary in the
// exactly_the_cap row.
constexpr size_t default_cap = 65536;

// Renders an outcome for assertion messages: the whole error chain on failure, otherwise the exit
// status.
std::string describe(Outcome const& outcome)
{
    if (outcome.is_error())
        return "failure: " + outcome.error().chain();
    return "completed with status " + std::to_string(outcome.value().exit_status);
}

// Deterministic bytes, NULs included, so a dropped, doubled or reordered chunk changes the
// comparison.
std::string patterned_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 131 + index / 4096) & 0xFF);
    return bytes;
}

// The iterator's own descriptor is counted too, but it adds the same one to every call, so before
// and after counts still compare.
size_t open_descriptor_count()
{
    size_t count = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------

struct CompletedCase {
    // Becomes the gtest parameter name, so it must be a unique valid identifier.
    char const* name;
    char const* program;
    std::vector<std::string> arguments;
    int exit_status;
    char const* output;
};

class BoundedCommandCompletes : public ::testing::TestWithParam<CompletedCase> {};

TEST_P(BoundedCommandCompletes, ReportsStatusAndOutput)
{
    CompletedCase const& row = GetParam();
    // Empty input and a 10 s deadline; only status and output vary between rows.
    auto outcome = bounded_command::run(row.program, row.arguments, "", default_cap, 10s);
    ASSERT_TRUE(outcome.is_ok()) << describe(outcome);
    EXPECT_EQ(outcome.value().exit_status, row.exit_status);
    EXPECT_EQ(outcome.value().output, row.output);
}

// killed_by_signal expects a signal death to come back as a completion with 128 plus the signal
// number, 143 for SIGTERM, not as an error.
INSTANTIATE_TEST_SUITE_P(
    Runs, BoundedCommandCompletes,
    ::testing::Values(
        CompletedCase{"exit_code", "sh", {"-c", "echo partial; exit 3"}, 3, "partial\n"},
        CompletedCase{"killed_by_signal", "sh", {"-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        CompletedCase{
            "standard_error_is_discarded", "sh", {"-c", "echo err >&2; echo out"}, 0, "out\n"},
        // Without a shell, metacharacters reach the program untouched.
        CompletedCase{"arguments_are_passed_literally",
                      "printf",
                      {"%s|", "a b;$(echo x)", "*", "'q'"},
                      0,
                      "a b;$(echo x)|*|'q'|"},
        CompletedCase{"empty_input_reads_as_end_of_file", "cat", {}, 0, ""}),
    [](::testing::TestParamInfo<CompletedCase> const& info) { return info.param.name; });

TEST(BoundedCommand, InputRoundTripsThroughCat)
{
    // Far more than a pipe holds: input and output have to flow at the same time.
    std::string const input = patterned_bytes(3 * 1024 * 1024 + 17);
    // The cap equals the input size exactly, so matching output also shows that output right at
    // the cap is accepted.
    auto outcome = bounded_command::run("cat", {}, input, input.size(), 30s);
    ASSERT_TRUE(outcome.is_ok()) << describe(outcome);
    EXPECT_EQ(outcome.value().exit_status, 0);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing megabytes of both strings.
    EXPECT_TRUE(outcome.value().output == input)
        << "output of " << outcome.value().output.size() << " bytes differs from the input";
}

TEST(BoundedCommand, ChildThatNeverReadsItsInputDoesNotBlock)
{
    // The child exits while most of the input is unwritten; the write then fails with EPIPE,
    // which must neither raise SIGPIPE in this process nor count as a failure.
    std::string const input = patterned_bytes(8 * 1024 * 1024);
    // The first script simply never reads standard input; the second closes it at once, so both a
    // full pipe and a closed read end are covered.
    for (char const* script : {"echo done", "exec 0<&-; echo done"}) {
        auto outcome = bounded_command::run("sh", {"-c", script}, input, default_cap, 30s);
        ASSERT_TRUE(outcome.is_ok()) << script << ": " << describe(outcome);
        EXPECT_EQ(outcome.value().exit_status, 0) << script;
        EXPECT_EQ(outcome.value().output, "done\n") << script;
    }
}

// ---------------------------------------------------------------------------------------------

struct CapCase {
    char const* name;
    size_t bytes_written; // 0: endless output
    size_t cap;
    // True expects success with exactly bytes_written NUL bytes; false expects an OutputTooLarge
    // error.
    bool completes;
};

class BoundedCommandOutputCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(BoundedCommandOutputCap, RefusesOutputBeyondTheCap)
{
    CapCase const& row = GetParam();
    // yes never stops, so only the cap can end it; head -c copies exactly bytes_written NUL bytes
    // from /dev/zero.
    auto outcome =
        row.bytes_written == 0
            ? bounded_command::run("yes", {}, "", row.cap, 30s)
            : bounded_command::run("head", {"-c", std::to_string(row.bytes_written), "/dev/zero"},
                                   "", row.cap, 30s);
    if (row.completes) {
        ASSERT_TRUE(outcome.is_ok()) << describe(outcome);
        EXPECT_EQ(outcome.value().output, std::string(row.bytes_written, '\0'));
        return;
    }
    ASSERT_TRUE(outcome.is_error()) << describe(outcome);
    EXPECT_TRUE(outcome.error().has_own(FailureKind::OutputTooLarge)) << describe(outcome);
}

// exactly_the_cap and one_byte_over pin the limit as inclusive: 65536 bytes pass, 65537 fail.
INSTANTIATE_TEST_SUITE_P(Limits, BoundedCommandOutputCap,
                         ::testing::Values(CapCase{"exactly_the_cap", 65536, 65536, true},
                                           CapCase{"one_byte_over", 65537, 65536, false},
                                           CapCase{"far_over_a_small_cap", 1 << 20, 10, false},
                                           CapCase{"endless_output", 0, 65536, false}),
                         [](::testing::TestParamInfo<CapCase> const& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------

TEST(BoundedCommand, DeadlineKillsTheWholeProcessGroup)
{
    // Orphans of the killed shell are handed to this process, so the test can reap them and
    // see how they ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    git_client::testing::TempDir dir;
    fs::path const pid_file = dir.path() / "pids";
    // The shell records its own pid ($$) and the background sleep's pid ($!), then sleeps in the
    // foreground so only the 1 s deadline can end it.
    std::string const script = "sleep 30 & echo $$ $! > '" + pid_file.string() + "'; sleep 30";

    auto outcome = bounded_command::run("sh", {"-c", script}, "", default_cap, 1000ms);
    ASSERT_TRUE(outcome.is_error()) << describe(outcome);
    EXPECT_TRUE(outcome.error().has_own(FailureKind::TimedOut)) << describe(outcome);

    // The shell's children were orphaned, unless the shell reaped one in the instant before it
    // died. Had either escaped the kill, waiting here would take its full 30 seconds and
    // report a normal exit.
    std::map<pid_t, int> orphans;
    int status = 0;
    // Blocks until every child of this process, adopted orphans included, is reaped; waitpid then
    // fails with ECHILD and the loop stops.
    for (pid_t pid; (pid = ::waitpid(-1, &status, 0)) > 0;)
        orphans[pid] = status;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // At least one orphan must show up; each one found must have died by SIGKILL.
    EXPECT_FALSE(orphans.empty());
    for (auto const& [pid, ended] : orphans)
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL)
            << pid << " ended with " << ended;

    std::istringstream pids(git_client::testing::read_file(pid_file));
    pid_t shell = 0, background = 0;
    ASSERT_TRUE(pids >> shell >> background) << "the shell did not record its pids";
    // Nothing of the group is left, the background sleep included.
    EXPECT_EQ(::kill(background, 0), -1);
    // kill with a negative pid and signal 0 probes the whole process group without sending
    // anything; ESRCH below shows the probe failed because no member exists.
    EXPECT_EQ(::kill(-shell, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(BoundedCommand, NoTimeLeftStartsNothing)
{
    git_client::testing::TempDir dir;
    fs::path const marker = dir.path() / "started";
    // A zero deadline must fail before any child starts, so touch never gets to create the marker.
    auto outcome = bounded_command::run("touch", {marker.string()}, "", default_cap, 0ms);
    ASSERT_TRUE(outcome.is_error()) << describe(outcome);
    EXPECT_TRUE(outcome.error().has_own(FailureKind::TimedOut));
    EXPECT_FALSE(fs::exists(marker));
}

// ---------------------------------------------------------------------------------------------

TEST(BoundedCommand, TellsAMissingProgramFromOtherStartFailures)
{
    git_client::testing::TempDir dir;
    fs::path const not_executable = dir.path() / "helper";
    // A valid script whose mode 0644 below removes every execute bit, so it exists but cannot
    // start.
    git_client::testing::write_file(not_executable, "#!/bin/sh\necho hi\n");
    ::chmod(not_executable.c_str(), 0644);

    struct Row {
        std::string program;
        std::vector<std::string> arguments;
        FailureKind kind;
    };
    // Missing bare names and missing absolute paths are ProgramNotFound. A non-executable file, a
    // directory and an argument with an embedded NUL are StartFailed; the length 8 keeps the \0
    // inside the string.
    Row const rows[] = {
        {"git-client-test-no-such-program", {}, FailureKind::ProgramNotFound},
        {(dir.path() / "missing").string(), {}, FailureKind::ProgramNotFound},
        {not_executable.string(), {}, FailureKind::StartFailed},
        {dir.str(), {}, FailureKind::StartFailed},
        {"sh", {"-c", std::string("echo a\0b", 8)}, FailureKind::StartFailed},
    };
    for (auto const& row : rows) {
        // Nonempty input makes sure failure paths also cope with pending input.
        auto outcome = bounded_command::run(row.program, row.arguments, "input", default_cap, 10s);
        ASSERT_TRUE(outcome.is_error()) << row.program << ": " << describe(outcome);
        EXPECT_TRUE(outcome.error().has_own(row.kind)) << row.program << ": " << describe(outcome);
    }
}

TEST(BoundedCommand, LeavesNoDescriptorsOrChildrenBehind)
{
    // A descriptor this process forgot to mark close-on-exec must not reach the child.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // The child sees the stray descriptor's number in its own /proc/self/fd only if it was
    // inherited.
    std::string const probe =
        "if [ -e /proc/self/fd/" + std::to_string(stray) + " ]; then echo leaked; fi";
    auto probed = bounded_command::run("sh", {"-c", probe}, "", default_cap, 10s);
    ::close(stray);
    ASSERT_TRUE(probed.is_ok()) << describe(probed);
    EXPECT_EQ(probed.value().output, "");

    // The runs below end four different ways: normal completion, cap exceeded, deadline, missing
    // program. The count must return to its start after all of them.
    size_t const descriptors_before = open_descriptor_count();
    (void)bounded_command::run("cat", {}, "abc", default_cap, 10s);
    (void)bounded_command::run("yes", {}, "", 100, 10s);
    (void)bounded_command::run("sleep", {"30"}, "", default_cap, 50ms);
    (void)bounded_command::run("git-client-test-no-such-program", {}, "", default_cap, 10s);
    EXPECT_EQ(open_descriptor_count(), descriptors_before);

    // Every child has been reaped: none is left to wait for.
    errno = 0;
    // With WNOHANG, -1 and ECHILD mean this process has no children left at all; 0 would mean one
    // still runs unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
