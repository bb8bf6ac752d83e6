/*
 * Tests the action registry as the application sets it up. It covers turning identifiers into
 * words, decoding a payload published in the resource tree, finding nested resources, and the
 * errors for an unknown kind or a missing field.
 */
#include "actions/payload.h"
#include "actions/resource_tree.h"
#include "actions/settings_dispatch.h"
#include "runtime/actions_registry.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

using namespace git_client;

namespace {

// Words split where a lowercase letter meets a capital and at underscores, and only the first
// letter keeps its capital. Capitals that follow one another do not split, so "HTTPSRemote" stays
// one word. The empty identifier gives empty text.
TEST(HumanizeIdentifier, SplitsWordsAtCapitalsAndUnderscores)
{
    struct {
        char const* identifier;
        char const* words;
    } const cases[] = {
        {"SetDiffLayout", "Set diff layout"},
        {"ShowChanges", "Show changes"},
        {"set_wrap_lines", "Set wrap lines"},
        {"HTTPSRemote", "Httpsremote"},
        {"Push", "Push"},
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(zarn_actions::humanize_identifier(c.identifier), c.words) << c.identifier;
}

// The registry as the application sets it up: the settings decoder and the tree.
zarn_actions::ActionRegistry registry_with_tree()
{
    zarn_actions::ActionRegistry registry;
    register_settings_decoder(registry);
    // A named repository with one branch gives the tree a repository resource with a branch
    // resource nested under it.
    RepositorySnapshot snapshot;
    snapshot.name = "demo";
    snapshot.branches = {BranchEntry{.name = "topic"}};
    registry.set_resources({build_resource_tree(snapshot, Settings{})});
    return registry;
}

TEST(ActionRegistry, DecodesAPublishedSettingsPayload)
{
    auto registry = registry_with_tree();
    auto const* repo = registry.find_resource("git_client.repo:64656d6f");
    ASSERT_NE(repo, nullptr);
    auto const* wrap = repo->find_action("wrap-lines");
    ASSERT_NE(wrap, nullptr);

    // Settings{} has wrap_lines off, and the payload published for "wrap-lines" decodes to
    // SetWrapLines{true}.
    auto decoded = registry.decode(wrap->payload);
    ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
    auto const* action = std::any_cast<GitClientAction>(&decoded.value());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(*action, GitClientAction(SetWrapLines{true}));
}

TEST(ActionRegistry, FindsNestedResourcesAndRefusesUnknownKinds)
{
    auto registry = registry_with_tree();
    auto const* branch = registry.find_resource("git_client.branch:746f706963");
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->label, "topic");
    // An id of the branch kind whose key matches no branch finds nothing.
    EXPECT_EQ(registry.find_resource("git_client.branch:00"), nullptr);
    EXPECT_EQ(branch->find_action("rename"), nullptr);

    // Only the settings decoder was registered, so the operation kind has no decoder.
    auto decoded = registry.decode({"git_client.operation", R"("ShowChanges")"});
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().message(), "no decoder for action kind git_client.operation");

    // The settings decoder's own field error comes through unchanged as the registry's message.
    auto refused = registry.decode({"git_client.action", R"({"SetWrapLines":{}})"});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), R"(missing field "on" in "SetWrapLines")");
}

} // namespace
