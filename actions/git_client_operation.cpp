#include "actions/git_client_operation.h"

#include <array>

namespace git_client {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<GitClientOperation>> operation_names = {
    "ShowChanges", "ShowHistory",  "ShowBranches",   "OpenChange",   "OpenCommit",
    "StageAll",    "UnstageAll",   "StageFile",      "UnstageFile",  "DiscardFile",
    "Commit",      "CreateBranch", "CheckoutBranch", "DeleteBranch", "SaveStash",
    "ApplyStash",  "Fetch",        "Pull",           "Push",
};

constexpr size_t last_navigation_index = 4;

} // namespace

std::optional<OperationClass> operation_class_from_byte(uint8_t byte)
{
    switch (byte) {
    case static_cast<uint8_t>(OperationClass::Repository):
        return OperationClass::Repository;
    case static_cast<uint8_t>(OperationClass::Navigation):
        return OperationClass::Navigation;
    }
    return std::nullopt;
}

OperationClass operation_class(GitClientOperation const& operation)
{
    if (operation.index() <= last_navigation_index)
        return OperationClass::Navigation;
    return OperationClass::Repository;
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
