/*
 * Tests the settings actions end to end: build_resource_tree publishes them from the settings read
 * out of an in-memory store, and apply_encoded_settings_action writes a chosen payload back into
 * that store. The first four actions of the repository node are the settings ones. The tree has to
 * be rebuilt after applying them before its payloads reflect the new values.
 */
#include "actions/payload.h"
#include "actions/resource_tree.h"
#include "actions/settings_dispatch.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

using namespace git_client;

namespace {

// Applying all four actions once turns Settings{} into flipped. The rebuilt tree then carries the
// inverse actions, and applying those returns exactly to the start.
TEST(SettingsDispatch, EveryPublishedSettingsActionTogglesItsSetting)
{
    auto doc = zarn_ui::persist::Store::in_memory();
    Settings const start{};
    Settings const flipped{DiffLayout::Split, true, false, true};
    RepositorySnapshot snapshot;
    snapshot.name = "demo";
    auto tree = build_resource_tree(snapshot, read_settings(*doc));
    ASSERT_GE(tree.actions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        auto applied = apply_encoded_settings_action(*doc, tree.actions[i].payload);
        ASSERT_TRUE(applied.is_ok()) << applied.error().chain();
    }
    EXPECT_EQ(read_settings(*doc), flipped);

    // The rebuilt tree offers the way back.
    tree = build_resource_tree(snapshot, read_settings(*doc));
    for (size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(apply_encoded_settings_action(*doc, tree.actions[i].payload).is_ok());
    EXPECT_EQ(read_settings(*doc), start);
}

// A settings payload sent with the operation kind, and a settings payload whose field has the
// wrong JSON type, are both refused with these exact messages. Afterwards the store still reads as
// the defaults, so a refusal writes nothing.
TEST(SettingsDispatch, RefusesOtherKindsAndUnreadablePayloadsWithoutWriting)
{
    auto doc = zarn_ui::persist::Store::in_memory();
    struct {
        zarn_actions::EncodedAction action;
        char const* message;
    } const cases[] = {
        {{"git_client.operation", R"({"SetWrapLines":{"on":true}})"},
         "not a settings action: git_client.operation"},
        {{"git_client.action", R"({"SetWrapLines":{"on":1}})"},
         R"(field "on" of "SetWrapLines" must be a boolean)"},
    };
    for (auto const& c : cases) {
        auto applied = apply_encoded_settings_action(*doc, c.action);
        ASSERT_TRUE(applied.is_error()) << c.message;
        EXPECT_EQ(applied.error().message(), c.message);
    }
    EXPECT_EQ(read_settings(*doc), Settings{});
}

} // namespace
