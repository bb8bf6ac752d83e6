#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zarn_automation {

using Json = nlohmann::json;

// The error codes of JSON-RPC 2.0, and the one code of our own: an operation the application
// refused, whose message is the operation's own text.
enum class RpcErrorCode : int {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    OperationFailed = -32000,
};

struct RpcError {
    RpcErrorCode code = RpcErrorCode::InternalError;
    std::string message;

    bool operator==(RpcError const&) const = default;
};

// One request as read from a line. A request without an id is a notification: it runs, but
// nothing is answered.
struct RpcRequest {
    std::optional<Json> id;
    std::string method;
    // Always an object: absent parameters read as an empty object.
    Json params = Json::object();
};

// A line that is not a request, with the id to answer under (null when none could be read).
struct RpcRefusal {
    Json id;
    RpcError error;
};

// Reads one line as a JSON-RPC 2.0 request. Text that is not JSON (or not UTF-8, or nested
// deeper than 64 levels) is a parse error; JSON that is not a request object, or parameters
// that are neither an object nor absent, an invalid request; parameters given by position
// are invalid parameters, since every method names its own.
std::variant<RpcRequest, RpcRefusal> parse_request(std::string_view line);

// The lines written back, each compact JSON ending in "\n". Text that is not UTF-8 is written
// with U+FFFD in place of the invalid bytes.
std::string result_line(Json const& id, Json const& result);
std::string error_line(Json const& id, RpcError const& error);
std::string notification_line(std::string_view method, Json const& params);
std::string request_line(Json const& id, std::string_view method, Json const& params);

// The response line for a result already written as JSON text (large answers are written
// straight to text, without building a Json value first).
std::string result_line_with_text(Json const& id, std::string_view result_json);

// Compact JSON text, invalid UTF-8 replaced by U+FFFD.
std::string to_json_text(Json const& value);

// Appends `text` as a quoted JSON string; invalid UTF-8 is written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

} // namespace zarn_automation
