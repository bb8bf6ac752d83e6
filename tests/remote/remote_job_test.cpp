// labels: remote network
#include "remote/remote_job.h"

#include "runtime/i18n.h"
#include "tests/remote/fake_remote_host.h"
#include "tests/remote/remote_repos.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace git_client {
namespace {

using namespace std::chrono_literals;
using testing::tick_until_outcome;
using zarn_ui::i18n::I18nManager;
using zarn_ui::i18n::LocaleResource;

// The program's messages; the tests run in German so that a hard-coded English text shows.
constexpr LocaleResource message_resources[] = {
    {"en-US", "git-remote-running = Working with remote…\n"
              "git-remote-busy = Wait for the current remote operation to finish.\n"
              "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check "
              "repository state before "
              "retrying.\n"},
    {"de-DE", "git-remote-running = Remote-Vorgang läuft…\n"
              "git-remote-busy = Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.\n"
              "git-remote-worker-stopped = Der Remote-Prozess wurde unerwartet beendet. Prüfe den "
              "Repository-Zustand vor "
              "einem erneuten Versuch.\n"},
};
// The German texts of the de-DE entries, which SetUpTestSuite installs as the locale.
constexpr char busy_text[] = "Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.";
constexpr char running_text[] = "Remote-Vorgang läuft…";
constexpr char stopped_text[] = "Der Remote-Prozess wurde unerwartet beendet. Prüfe den "
                                "Repository-Zustand vor einem erneuten Versuch.";

// The operations here are faked, so the repository path only has to be there.
class FakeApp final : public testing::FakeRemoteHost {
  public:
    // The path is never opened: only EachKindRunsItsOwnOperation runs real operations, and it sets
    // the path of a real clone.
    FakeApp() : FakeRemoteHost("/repositories/project") {}
};

// Holds an operation on the worker thread until the test lets it finish.
class Gate {
  public:
    void open()
    {
        // The flag is set under the lock before notifying, so a waiter either sees it at once or
        // is woken; no wakeup is lost.
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock guard(m_lock);
        // The predicate survives spurious wakeups and returns at once if open() already ran.
        m_changed.wait(guard, [&] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the operation saw on the worker thread.
struct Sighting {
    // Written on the worker thread and read on the test thread, so both sides take this lock.
    std::mutex lock;
    int calls = 0;
    RemoteKind kind = RemoteKind::Fetch;
    std::string repo_path;
    std::optional<std::string> remote;
    std::string thread_name;
    std::thread::id thread;
};

// Builds an operation that records its arguments and the calling thread, blocks on the gate when
// one is given, then returns `result`. Capturing by value keeps the shared sighting and gate alive
// for as long as the worker holds the operation.
RemoteOperation recording_operation(std::shared_ptr<Sighting> sighting, std::shared_ptr<Gate> gate,
                                    Result<void> result)
{
    return [=](RemoteKind kind, std::string const& repo_path,
               std::optional<std::string> const& remote) {
        {
            std::lock_guard guard(sighting->lock);
            ++sighting->calls;
            sighting->kind = kind;
            sighting->repo_path = repo_path;
            sighting->remote = remote;
            // 16 bytes is the thread-name limit on Linux, terminator included; the zeroed array
            // leaves an empty name if the call fails.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            sighting->thread_name = name;
            sighting->thread = std::this_thread::get_id();
        }
        if (gate)
            gate->wait();
        return result;
    };
}

class RemoteJobTest : public ::testing::Test {
  protected:
    // Runs once for the suite, since configuration isolation and the installed locale are
    // process-wide.
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        ASSERT_OK(I18nManager::install("de-DE", "en-US", message_resources));
    }
};

TEST_F(RemoteJobTest, RunsTheOperationOnAGitRemoteThreadAndReportsTheWholeChainOnce)
{
    FakeApp app;
    app.status = "an earlier error";
    auto sighting = std::make_shared<Sighting>();
    // Three nested errors; the status expected below joins them outer to inner with ": ".
    Error failure("git push upstream main",
                  Error("remote rejected refs/heads/main", Error("hook said no")));
    ASSERT_OK(start_remote_job(app, RemoteKind::Push, "upstream", std::nullopt,
                               recording_operation(sighting, nullptr, failure)));
    // True straight after start, before any tick has polled the worker.
    EXPECT_TRUE(app.job.is_running());

    tick_until_outcome(app);
    EXPECT_EQ(app.status, "git push upstream main: remote rejected refs/heads/main: hook said no");
    EXPECT_EQ(app.reloads, 1);
    EXPECT_FALSE(app.job.is_running());
    {
        std::lock_guard guard(sighting->lock);
        EXPECT_EQ(sighting->calls, 1);
        EXPECT_EQ(sighting->kind, RemoteKind::Push);
        EXPECT_EQ(sighting->repo_path, "/repositories/project");
        EXPECT_EQ(sighting->remote, "upstream");
        EXPECT_EQ(sighting->thread_name, "git-remote");
        EXPECT_NE(sighting->thread, std::this_thread::get_id());
    }

    // Delivered once: later ticks change nothing.
    app.status = "something else";
    // After delivery there is nothing left to take, so a later poll neither rewrites the status
    // nor reloads again.
    poll_remote_worker(app);
    EXPECT_EQ(app.status, "something else");
    EXPECT_EQ(app.reloads, 1);
}

TEST_F(RemoteJobTest, SuccessClearsTheStatusAndLetsTheNextJobStart)
{
    FakeApp app;
    app.status = "an earlier error";
    auto sighting = std::make_shared<Sighting>();
    ASSERT_OK(start_remote_job(app, RemoteKind::Fetch, std::nullopt, std::nullopt,
                               recording_operation(sighting, nullptr, {})));
    tick_until_outcome(app);
    EXPECT_EQ(app.status, std::nullopt);
    EXPECT_EQ(app.reloads, 1);
    EXPECT_FALSE(app.job.is_running());
    {
        std::lock_guard guard(sighting->lock);
        EXPECT_EQ(sighting->remote, std::nullopt);
    }

    // The same sighting is reused, so after the second job its call count reaches 2.
    ASSERT_OK(start_remote_job(app, RemoteKind::Pull, std::nullopt, std::nullopt,
                               recording_operation(sighting, nullptr, {})));
    tick_until_outcome(app);
    std::lock_guard guard(sighting->lock);
    EXPECT_EQ(sighting->calls, 2);
    EXPECT_EQ(sighting->kind, RemoteKind::Pull);
}

TEST_F(RemoteJobTest, EverythingThatChangesTheRepositoryIsRefusedWhileAJobRuns)
{
    FakeApp app;
    auto sighting = std::make_shared<Sighting>();
    auto gate = std::make_shared<Gate>();
    // With no job running the guard returns false and leaves the status untouched.
    EXPECT_FALSE(remote_busy_guard(app));
    EXPECT_EQ(app.status, std::nullopt);
    ASSERT_OK(start_remote_job(app, RemoteKind::Fetch, std::nullopt, std::nullopt,
                               recording_operation(sighting, gate, {})));

    // Refused while the gated fetch still holds the worker; this push's operation never runs, as
    // the call count of 1 below confirms.
    auto second = start_remote_job(app, RemoteKind::Push, std::nullopt, std::nullopt,
                                   recording_operation(sighting, nullptr, {}));
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().chain(), busy_text);
    EXPECT_TRUE(remote_busy_guard(app));
    // Besides returning true, the guard writes the busy text into the status for the window to
    // show.
    EXPECT_EQ(app.status, busy_text);
    // A poll while the operation is still blocked delivers nothing: the job keeps running and no
    // reload happens.
    poll_remote_worker(app);
    EXPECT_TRUE(app.job.is_running());
    EXPECT_EQ(app.reloads, 0);

    gate->open();
    tick_until_outcome(app);
    EXPECT_FALSE(remote_busy_guard(app));
    std::lock_guard guard(sighting->lock);
    EXPECT_EQ(sighting->calls, 1);
    EXPECT_EQ(sighting->kind, RemoteKind::Fetch);
}

TEST_F(RemoteJobTest, NoRepositoryStartsNothing)
{
    FakeApp app;
    // Without a repository path, start_remote_job fails before any job starts.
    app.repo_path.reset();
    auto started = start_remote_job(app, RemoteKind::Fetch, std::nullopt, std::nullopt,
                                    recording_operation(std::make_shared<Sighting>(), nullptr, {}));
    ASSERT_TRUE(started.is_error());
    EXPECT_EQ(started.error().chain(), "remote operation requires a repository");
    EXPECT_FALSE(app.job.is_running());
}

TEST_F(RemoteJobTest, AWorkerThatEndsWithoutSendingIsReportedAsStopped)
{
    struct Case {
        char const* name;
        RemoteOperation operation;
    };
    // Both rows end the worker without sending an outcome, one by letting an exception escape and
    // one by pthread_exit; either way the job must report the stopped text.
    Case const cases[] = {
        {"operation throws",
         [](RemoteKind, std::string const&, std::optional<std::string> const&) -> Result<void> {
             throw std::runtime_error("lost");
         }},
        {"thread exits",
         [](RemoteKind, std::string const&, std::optional<std::string> const&) -> Result<void> {
             pthread_exit(nullptr);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        ASSERT_OK(start_remote_job(app, RemoteKind::Pull, std::nullopt, std::nullopt, c.operation));
        tick_until_outcome(app);
        EXPECT_EQ(app.status, stopped_text);
        // Even a stopped worker triggers exactly one reload.
        EXPECT_EQ(app.reloads, 1);
        EXPECT_FALSE(app.job.is_running());
        // A job started from the window may be followed by another at once.
        ASSERT_OK(start_remote_job(app, RemoteKind::Fetch, std::nullopt, std::nullopt,
                                   recording_operation(std::make_shared<Sighting>(), nullptr, {})));
        tick_until_outcome(app);
        EXPECT_EQ(app.status, std::nullopt);
    }
}

TEST_F(RemoteJobTest, ALifecycleJobReportsProgressOnceThenItsOutcome)
{
    // The two handles differ only in their last byte, so a report for other must never match this
    // job.
    LifecycleHandle const mine = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LifecycleHandle other = mine;
    other[15] = 0;
    FakeApp app;
    auto gate = std::make_shared<Gate>();
    ASSERT_OK(
        start_remote_job(app, RemoteKind::Push, "origin", mine,
                         recording_operation(std::make_shared<Sighting>(), gate,
                                             Error("git push origin main", Error("refused")))));

    // Asking with another handle gives nothing and does not use up this job's progress report.
    EXPECT_EQ(remote_lifecycle_report(app, other), std::nullopt);
    auto first = remote_lifecycle_report(app, mine);
    ASSERT_TRUE(first.has_value());
    auto const* progress = std::get_if<zarn_actions::LifecycleProgress>(&*first);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->kind, "git.remote");
    EXPECT_EQ(progress->text, running_text);
    // Progress is reported once per job; asking again before the outcome gives nothing.
    EXPECT_EQ(remote_lifecycle_report(app, mine), std::nullopt);

    // The frame tick takes the outcome but the job stays until its report is taken.
    gate->open();
    tick_until_outcome(app);
    EXPECT_EQ(app.status, "git push origin main: refused");
    EXPECT_EQ(app.reloads, 1);
    // Unlike a plain job, a lifecycle job stays running, and so keeps the busy guard up, until its
    // final report is taken.
    EXPECT_TRUE(app.job.is_running());
    EXPECT_TRUE(remote_busy_guard(app));
    EXPECT_EQ(remote_lifecycle_report(app, other), std::nullopt);

    // Taking the failure report ends the job without a second reload; after that the handle
    // reports nothing.
    auto last = remote_lifecycle_report(app, mine);
    ASSERT_TRUE(last.has_value());
    auto const* failed = std::get_if<zarn_actions::LifecycleFailed>(&*last);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, "git.remote_failed");
    EXPECT_EQ(failed->message, "git push origin main: refused");
    EXPECT_FALSE(app.job.is_running());
    EXPECT_EQ(app.reloads, 1);
    EXPECT_EQ(remote_lifecycle_report(app, mine), std::nullopt);
}

TEST_F(RemoteJobTest, ALifecycleJobThatSucceedsReportsCompletion)
{
    // The shorter initializer zero-fills the rest of the handle.
    LifecycleHandle const mine = {7};
    FakeApp app;
    ASSERT_OK(start_remote_job(app, RemoteKind::Fetch, std::nullopt, mine,
                               recording_operation(std::make_shared<Sighting>(), nullptr, {})));
    std::optional<zarn_actions::LifecycleReport> report;
    // Only a guard against a hang, as in tick_until_outcome.
    for (int i = 0; i < 120'000 && app.job.is_running(); ++i) {
        report = remote_lifecycle_report(app, mine);
        if (report && std::holds_alternative<zarn_actions::LifecycleCompleted>(*report))
            break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(std::holds_alternative<zarn_actions::LifecycleCompleted>(*report));
    EXPECT_FALSE(app.job.is_running());
    EXPECT_EQ(app.reloads, 1);
}

// The real operations behind each kind, on a repository whose HEAD is detached: fetch works,
// pull and push name themselves in their refusal.
TEST_F(RemoteJobTest, EachKindRunsItsOwnOperation)
{
    testing::TempDir dir;
    testing::ServerAndClone repos(dir.path());
    // With HEAD detached, pull and push refuse with their own texts while fetch still succeeds,
    // which tells the three operations apart.
    testing::git(repos.work(), {"checkout", "-q", "--detach"});
    struct Case {
        RemoteKind kind;
        std::optional<std::string> status;
    };
    Case const cases[] = {
        {RemoteKind::Fetch, std::nullopt},
        {RemoteKind::Pull, "not on a branch — cannot pull"},
        {RemoteKind::Push, "not on a branch — cannot push"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        FakeApp app;
        app.repo_path = repos.work().string();
        app.status = "before";
        // With no operation argument, the job runs the real operation for its kind.
        ASSERT_OK(start_remote_job(app, c.kind, std::nullopt, std::nullopt));
        tick_until_outcome(app);
        // Fetch's success clears "before" to nullopt; the refusals replace it with their text.
        EXPECT_EQ(app.status, c.status);
    }
}

} // namespace
} // namespace git_client
