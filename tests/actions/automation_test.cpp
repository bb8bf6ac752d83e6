/*
 * Tests invoke_operation against hooks that answer with fixed results. The tests check that the
 * lifecycle entry is tried before plain execution and how each answer becomes an InvokeOutcome.
 * The hooks record the arguments of each entry they receive, so each case can also show which
 * entries ran.
 */
#include "runtime/actions_automation.h"

#include <gtest/gtest.h>

#include <string>

using namespace zarn_actions;

namespace {

// Answers with fixed results and records which entries were called with what.
class ScriptedHooks final : public AutomationHooks {
  public:
    // m_start is the answer to start_remote_operation and m_result the answer to
    // execute_operation, whatever arguments arrive.
    ScriptedHooks(RemoteStart start, OperationResult result)
        : m_start(std::move(start)), m_result(std::move(result))
    {
    }

    std::optional<Resource> resources() override { return std::nullopt; }
    std::string_view operation_kind() const override { return "test.operation"; }
    OperationResult execute_operation(OperationType operation_type, std::string_view kind,
                                      std::string_view json) override
    {
        // Records the type as its number, then the kind and the JSON, separated by spaces.
        // OperationType::Repository records as "1".
        executed = std::to_string(static_cast<int>(operation_type)) + " " + std::string(kind) +
                   " " + std::string(json);
        return m_result;
    }
    RemoteStart start_remote_operation(OperationType operation_type, std::string_view kind,
                                       std::string_view json, LifecycleHandle const&) override
    {
        // Uses the same format as `executed`, so both can be compared with one expected string.
        started = std::to_string(static_cast<int>(operation_type)) + " " + std::string(kind) + " " +
                  std::string(json);
        return m_start;
    }
    std::optional<LifecycleReport> poll_remote_lifecycle(LifecycleHandle const&) override
    {
        return std::nullopt;
    }

    std::string started;
    std::string executed;

  private:
    RemoteStart m_start;
    OperationResult m_result;
};

TEST(InvokeOperation, TriesTheLifecycleEntryFirstThenExecutes)
{
    LifecycleHandle const handle{1, 2, 3};
    EncodedAction const payload{"test.operation", R"("Go")"};
    // Only NotLifecycle from the start entry lets execution run. Pending gives InvokePending with
    // the handle, Failed gives "zarn.action_failed" with the hook's text, and NotHandled gives
    // "zarn.unhandled_action" naming the kind. An execution answer maps the same way, and Done
    // becomes InvokeDone.
    struct {
        char const* name;
        RemoteStart start;
        OperationResult result;
        InvokeOutcome expected;
        bool executes;
    } const cases[] = {
        {"pending", Pending{}, Done{}, InvokePending{handle}, false},
        {"start refused", Failed{"busy"}, Done{}, ActionError{"zarn.action_failed", "busy"}, false},
        {"start not handled", NotHandled{}, Done{},
         ActionError{"zarn.unhandled_action", "no handler for action kind test.operation"}, false},
        {"executed", NotLifecycle{}, Done{}, InvokeDone{}, true},
        {"execution refused", NotLifecycle{}, Failed{"no staged changes"},
         ActionError{"zarn.action_failed", "no staged changes"}, true},
        {"execution not handled", NotLifecycle{}, NotHandled{},
         ActionError{"zarn.unhandled_action", "no handler for action kind test.operation"}, true},
    };
    for (auto const& c : cases) {
        // Each case gets fresh hooks, so the strings recorded in one case do not carry over to the
        // next.
        ScriptedHooks hooks(c.start, c.result);
        EXPECT_EQ(invoke_operation(hooks, OperationType::Repository, payload, handle), c.expected)
            << c.name;
        // The lifecycle entry receives the same type, kind and JSON in every case, including the
        // cases that go on to execute.
        EXPECT_EQ(hooks.started, R"(1 test.operation "Go")") << c.name;
        // `executed` stays empty whenever the start answer ends the call, which shows that
        // execution was never reached.
        EXPECT_EQ(hooks.executed, c.executes ? R"(1 test.operation "Go")" : "") << c.name;
    }
}

} // namespace
