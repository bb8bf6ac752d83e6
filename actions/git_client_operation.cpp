#include "actions/git_client_operation.h"

#include <array>

namespace git_client {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<GitClientOperation>> operation_names = {
    "ShowChanges", "ShowHistory",  "ShowBranches",   "OpenChange",   "OpenCommit",
    "StageAll",    "UnstageAll",   "StageFile",      "UnstageFile",  "DiscardFile",
    "Commit",      "CreateBranch", "CheckoutBranch", "DeleteBranch", "SaveStash",
    "ApplyStash",  "Fetch",        "Pull",           "Push",         "UndoDiscard",
    "StageLines",  "UnstageLines", "DiscardLines",   "StageHunk",    "UnstageHunk",
    "DiscardHunk",
};

constexpr size_t last_navigation_index = 4;

} // namespace

OperationType operation_type(GitClientOperation const& operation)
{
    if (operation.index() <= last_navigation_index)
        return OperationType::Navigation;
    return OperationType::Repository;
}

bool is_remote_operation(GitClientOperation const& operation)
{
    return std::holds_alternative<Fetch>(operation) || std::holds_alternative<Pull>(operation) ||
           std::holds_alternative<Push>(operation);
}

std::string_view operation_name(GitClientOperation const& operation)
{
    return operation_names[operation.index()];
}

std::string_view operation_name_at(size_t index)
{
    return operation_names[index];
}

} // namespace git_client
