/*
 * Turns incoming text lines into JSON-RPC 2.0 requests and builds the lines written back: results,
 * errors, notifications and outgoing requests. parse_request checks the line in a fixed order:
 * nesting depth, JSON syntax, object shape, id, version, method, params. Once the id has been
 * read, every later refusal is answered under that id. Outgoing lines go through to_json_text,
 * which writes invalid UTF-8 as U+FFFD, and each ends in "\n". append_json_string writes JSON
 * strings by hand, so results built as text can go to result_line_with_text without a Json value.
 */
#include "runtime/json_rpc.h"

#include "base/text.h"
#include "base/utf8.h"

namespace zarn_automation {

namespace {

// Far more than any request needs; the JSON reader recurses once per level.
constexpr size_t max_request_depth = 64;

RpcRefusal refusal(Json id, RpcErrorCode code, std::string message)
{
    return {std::move(id), {code, std::move(message)}};
}

// Catches nlohmann's exception and hands back its message, so a bad line becomes a refusal instead
// of an exception. The parser also throws on invalid UTF-8 inside strings, so such text becomes a
// parse error too.
std::optional<Json> parse_json(std::string_view text, std::string& message)
{
    try {
        return Json::parse(text);
    } catch (Json::exception const& error) {
        message = error.what();
        return std::nullopt;
    }
}

} // namespace

std::string to_json_text(Json const& value)
{
    // An indent of -1 gives compact output with no newlines inside, so each message fits on one
    // line. The replace handler writes U+FFFD where dump would otherwise throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::variant<RpcRequest, RpcRefusal> parse_request(std::string_view line)
{
    // Depth is checked on the raw text before parsing, so a line of 65 nested "[" is refused
    // without the recursive reader ever running.
    if (git_client::json_nesting_exceeds(line, max_request_depth))
        return refusal(nullptr, RpcErrorCode::ParseError, "request is nested too deeply");
    std::string parse_message;
    auto parsed = parse_json(line, parse_message);
    if (!parsed)
        return refusal(nullptr, RpcErrorCode::ParseError, "parse error: " + parse_message);
    Json& message = *parsed;
    if (!message.is_object())
        return refusal(nullptr, RpcErrorCode::InvalidRequest, "a request must be a JSON object");

    RpcRequest request;
    // An id of the wrong type, such as an object, cannot be echoed back, so it is refused under
    // null.
    if (auto id = message.find("id"); id != message.end()) {
        if (!id->is_string() && !id->is_number() && !id->is_null())
            return refusal(nullptr, RpcErrorCode::InvalidRequest,
                           "\"id\" must be a string, a number or null");
        request.id = *id;
    }
    // An absent id (a notification) and an explicit null id are both answered under null.
    Json answer_id = request.id.value_or(nullptr);
    auto version = message.find("jsonrpc");
    // Compares the Json value with a string, so the number 2.0 does not match; only the string
    // "2.0" passes.
    if (version == message.end() || *version != "2.0")
        return refusal(answer_id, RpcErrorCode::InvalidRequest, "\"jsonrpc\" must be \"2.0\"");
    auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return refusal(answer_id, RpcErrorCode::InvalidRequest, "\"method\" must be a string");
    request.method = method->get<std::string>();
    // An array is valid JSON-RPC that is simply not supported here, hence InvalidParams. Any other
    // non-object, such as a number, is InvalidRequest. Absent params leave the default empty
    // object.
    if (auto params = message.find("params"); params != message.end()) {
        if (params->is_array())
            return refusal(answer_id, RpcErrorCode::InvalidParams,
                           "parameters must be given by name, as an object");
        if (!params->is_object())
            return refusal(answer_id, RpcErrorCode::InvalidRequest, "\"params\" must be an object");
        request.params = std::move(*params);
    }
    return request;
}

std::string result_line(Json const& id, Json const& result)
{
    return result_line_with_text(id, to_json_text(result));
}

std::string result_line_with_text(Json const& id, std::string_view result_json)
{
    // Members in the order the other lines have them (nlohmann writes keys sorted).
    std::string line = "{\"id\":" + to_json_text(id) + ",\"jsonrpc\":\"2.0\",\"result\":";
    // Reserves room for the result and the closing "}\n". For example, id 7 gives
    // {"id":7,"jsonrpc":"2.0","result":<result_json>}.
    line.reserve(line.size() + result_json.size() + 2);
    line.append(result_json);
    line.append("}\n");
    return line;
}

void append_json_string(std::string& out, std::string_view text)
{
    // The text is converted once and handled again by this same function, this time on the
    // converted text.
    if (!git_client::is_valid_utf8(text)) {
        append_json_string(out, git_client::to_utf8_lossy(text));
        return;
    }
    static char const hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plain_from = 0;
    // Copies runs of plain bytes with one append starting at plain_from. Only bytes below 0x20,
    // the quote and the backslash end a run, so UTF-8 bytes of 0x80 and above pass through
    // unchanged.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    // Copies the plain run that follows the last escaped byte, or the whole text when nothing
    // needed escaping.
    out.append(text.substr(plain_from));
    out.push_back('"');
}

std::string error_line(Json const& id, RpcError const& error)
{
    // nlohmann writes object keys sorted, so this comes out as {"error":…,"id":…,"jsonrpc":"2.0"}.
    Json response = {
        {"jsonrpc", "2.0"},
        {"id", id},
        {"error", {{"code", static_cast<int>(error.code)}, {"message", error.message}}}};
    return to_json_text(response) + "\n";
}

std::string notification_line(std::string_view method, Json const& params)
{
    Json notification = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    return to_json_text(notification) + "\n";
}

std::string request_line(Json const& id, std::string_view method, Json const& params)
{
    Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    return to_json_text(request) + "\n";
}

} // namespace zarn_automation
