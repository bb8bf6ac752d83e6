/*
 * Builds State values over a shared persist::Store, falling back to a store that lives only in
 * memory when the given document is null.
 */
#include "runtime/state.h"

#include "runtime/persist.h"

namespace zarn_ui::state {

State::State(std::shared_ptr<persist::Store> document) : m_document(std::move(document)) {}

State State::create()
{
    return State(persist::Store::in_memory());
}

State State::with_document(std::shared_ptr<persist::Store> document)
{
    if (!document)
        document = persist::Store::in_memory();
    return State(std::move(document));
}

} // namespace zarn_ui::state
