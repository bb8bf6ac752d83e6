/*
 * Carries out checked operations on the in-memory demonstration snapshot. DemoRepository::run
 * hands the checked operation's variant to std::visit with a Runner bound to the checked operation
 * and the snapshot. Overload resolution then picks the member for the alternative held. Each
 * member calls a sample_ function that edits the snapshot and asks for an in-place reload. reload
 * fails whatever it is given, since the snapshot is never read from disk.
 */
#include "actions/demo_repository.h"

#include "sample/sample_operations.h"

#include <chrono>

namespace git_client {

namespace {

// Runs one checked operation on the demonstration snapshot. One overload per repository
// operation the demonstration repository runs; those its traits refuse never arrive.
class Runner {
  public:
    Runner(CheckedOperation const& checked, RepositorySnapshot& snapshot)
        : m_checked(checked), m_snapshot(snapshot)
    {
    }

    // Catches each alternative that is navigation or whose traits carry a demonstration refusal,
    // so std::visit compiles for them and they get an error; an alternative that matches neither
    // this nor a named overload stops std::visit from compiling.
    template<typename T>
    requires(T::traits.type == OperationType::Navigation ||
             !T::traits.demo_refusal.empty()) Result<OperationOutcome>
    operator()(T const&) const { return Error("not an operation of the demonstration repository"); }

    Result<OperationOutcome> operator()(StageAll const&) const
    {
        sample_stage_all(m_snapshot);
        return in_place();
    }

    Result<OperationOutcome> operator()(UnstageAll const&) const
    {
        sample_unstage_all(m_snapshot);
        return in_place();
    }

    // It has no hunks or lines to split: staging any part moves the whole file.
    Result<OperationOutcome> operator()(StageFile const&) const { return move_file(); }
    Result<OperationOutcome> operator()(UnstageFile const&) const { return move_file(); }
    Result<OperationOutcome> operator()(StageLines const&) const { return move_file(); }
    Result<OperationOutcome> operator()(UnstageLines const&) const { return move_file(); }
    Result<OperationOutcome> operator()(StageHunk const&) const { return move_file(); }
    Result<OperationOutcome> operator()(UnstageHunk const&) const { return move_file(); }

    Result<OperationOutcome> operator()(Commit const& operation) const
    {
        // Wall-clock seconds since the epoch as time_t, widened to int64_t for the new commit's
        // timestamp.
        auto const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        OperationOutcome outcome = in_place();
        // In this Runner only the commit sets outcome.graph, from what sample_commit returns;
        // every other operation leaves it default.
        outcome.graph = sample_commit(m_snapshot, operation.message, static_cast<int64_t>(now));
        return outcome;
    }

    // No network: a fetch brings nothing, pull and push only settle the counts.
    Result<OperationOutcome> operator()(Fetch const&) const { return in_place(); }

    Result<OperationOutcome> operator()(Pull const&) const
    {
        sample_pull(m_snapshot);
        return in_place();
    }

    Result<OperationOutcome> operator()(Push const&) const
    {
        sample_push(m_snapshot);
        return in_place();
    }

  private:
    static OperationOutcome in_place()
    {
        OperationOutcome outcome;
        outcome.reload = OperationOutcome::Reload::InPlace;
        return outcome;
    }

    // Requires m_checked.change to hold a value; the checks for the file, line and hunk operations
    // set it through on_file.
    Result<OperationOutcome> move_file() const
    {
        sample_stage_file(m_snapshot, *m_checked.change);
        return in_place();
    }

    // References rather than copies: the Runner lives only for the one std::visit in run, so both
    // referents outlive it.
    CheckedOperation const& m_checked;
    RepositorySnapshot& m_snapshot;
};

} // namespace

Result<OperationOutcome> DemoRepository::run(CheckedOperation const& checked,
                                             RepositorySnapshot& snapshot, FileDiffTable const&)
{
    return std::visit(Runner{checked, snapshot}, checked.operation);
}

Result<LoadedSnapshot> DemoRepository::reload(OperationOutcome const&)
{
    // Fails whatever the outcome holds; every operation the Runner carries out asks for an
    // in-place reload instead.
    return Error("the demonstration repository is not loaded from disk");
}

} // namespace git_client
