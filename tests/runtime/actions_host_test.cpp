/*
 * Checks that ActionHost sends a dispatched action to the handler registered for its kind, keeps
 * one record of a successful dispatch that take_record hands out once, and records nothing when no
 * handler matches or the handler returns an error. It also checks that ActionContext::enriched_by
 * takes a field from the other context only where its own is empty.
 */
#include "runtime/actions_host.h"

#include "base/error.h"

#include "tests/support/test_support.h"

namespace zarn_actions {
namespace {

TEST(ActionHost, AppliesThroughTheKindsHandlerAndRecordsOnce)
{
    ActionHost host;
    std::vector<EncodedAction> applied;
    host.set_handler("app.setting", [&](EncodedAction const& action) -> git_client::Result<void> {
        applied.push_back(action);
        return {};
    });

    ActionContext context{"dev.example.App", "App", "Set thing"};
    EXPECT_OK(host.dispatch_with_context("app.setting", R"("On")", context));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], (EncodedAction{"app.setting", R"("On")"}));

    auto record = host.take_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (HostRecord{{"app.setting", R"("On")"}, context}));
    // The record was taken by the first call, so a second call finds none.
    EXPECT_FALSE(host.take_record());
}

TEST(ActionHost, RefusedDispatchesRecordNothing)
{
    ActionHost host;
    host.set_handler("app.setting", [](EncodedAction const&) -> git_client::Result<void> {
        return git_client::Error("document refused the write");
    });

    // An empty context is enough here, since a refused dispatch records nothing.
    auto unknown = host.dispatch_with_context("app.other", "{}", {});
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().message(), "no handler for action kind app.other");

    auto refused = host.dispatch_with_context("app.setting", "{}", {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), "document refused the write");
    EXPECT_FALSE(host.take_record());
}

TEST(ActionContext, EnrichedByFillsOnlyEmptyFields)
{
    ActionContext own{"", "Git", ""};
    ActionContext runtime{"dev.example.App", "Example", "Update"};
    // "Git" is kept because it is already set; the empty id and action come from the runtime
    // context.
    EXPECT_EQ(own.enriched_by(runtime), (ActionContext{"dev.example.App", "Git", "Update"}));
}

} // namespace
} // namespace zarn_actions
