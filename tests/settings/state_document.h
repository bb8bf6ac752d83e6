#pragma once

#include "runtime/persist.h"
#include "tests/support/test_support.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace git_client::testing {

// A state document holding `json_text`, read the way the window reads its stored file, so
// that values of types the document does not model (numbers, lists, null) are present too.
inline std::shared_ptr<zarn_ui::persist::Store> document_from_json(std::string_view json_text)
{
    TempDir dir;
    write_file(dir.path() / "state.json", json_text);
    auto doc = zarn_ui::persist::Store::open_file(dir.path() / "state.json");
    EXPECT_OK(doc);
    if (doc.is_error())
        return zarn_ui::persist::Store::in_memory();
    return doc.release_value();
}

// The whole document as JSON, for comparing what was stored.
inline nlohmann::json stored_json(zarn_ui::persist::Store const& doc)
{
    return nlohmann::json::parse(doc.to_json_text());
}

} // namespace git_client::testing
