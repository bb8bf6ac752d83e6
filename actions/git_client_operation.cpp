/*
 * Builds at compile time a table of each GitClientOperation alternative's static traits, in
 * variant order, so an operation's index() looks its traits up directly without visiting it.
 */
#include "actions/git_client_operation.h"

#include <array>
#include <utility>

namespace git_client {

namespace {

template<size_t... Indexes>
constexpr std::array<OperationTraits, sizeof...(Indexes)>
traits_table(std::index_sequence<Indexes...>)
{
    return {std::variant_alternative_t<Indexes, GitClientOperation>::traits...};
}

constexpr auto all_traits =
    traits_table(std::make_index_sequence<std::variant_size_v<GitClientOperation>>());

} // namespace

OperationTraits const& operation_traits(GitClientOperation const& operation)
{
    return all_traits[operation.index()];
}

OperationTraits const& operation_traits_at(size_t index)
{
    return all_traits[index];
}

} // namespace git_client
