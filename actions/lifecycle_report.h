#pragma once

#include "remote/remote_job.h"
#include "runtime/actions_automation.h"

namespace git_client {

// The remote job's report in the form the action registry hands to automation.
zarn_actions::LifecycleReport to_lifecycle_report(RemoteLifecycleReport report);

} // namespace git_client
