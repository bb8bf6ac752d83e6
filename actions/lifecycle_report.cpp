/*
 * Converts a remote job's report into automation's lifecycle report, moving the progress kind and
 * text or the failure code and message across; any other alternative becomes a completion.
 */
#include "actions/lifecycle_report.h"

namespace git_client {

zarn_actions::LifecycleReport to_lifecycle_report(RemoteLifecycleReport report)
{
    if (auto* progress = std::get_if<RemoteProgressReport>(&report))
        return zarn_actions::LifecycleProgress{std::move(progress->kind),
                                               std::move(progress->text)};
    if (auto* failure = std::get_if<RemoteFailedReport>(&report))
        return zarn_actions::LifecycleFailed{std::move(failure->code), std::move(failure->message)};
    return zarn_actions::LifecycleCompleted{};
}

} // namespace git_client
