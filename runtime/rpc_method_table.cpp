/*
 * Turns one JSON-RPC request line into at most one response line. parse_request separates refusals
 * from requests, the method is looked up by name, check_params tests the parameters against the
 * method's ParamSpec list, and then the before-call hook and one of the method's two handlers run.
 * A request without an id is a notification: every reply built after parsing is dropped for it,
 * while a parse refusal is always answered. changed_state comes from the method's declared effect
 * once its handler has run, whether the handler succeeded or failed.
 */
#include "runtime/rpc_method_table.h"

#include <algorithm>

namespace zarn_automation {

using git_client::Error;

namespace {

std::string_view type_text(ParamType type)
{
    switch (type) {
    case ParamType::String:
        return "a string";
    case ParamType::Boolean:
        return "a boolean";
    case ParamType::Unsigned:
        return "a non-negative integer";
    }
    return "a value";
}

// Unsigned accepts a number held as unsigned, or a signed integer from 0 up, so 5 passes and -1
// fails.
bool has_type(Json const& value, ParamType type)
{
    switch (type) {
    case ParamType::String:
        return value.is_string();
    case ParamType::Boolean:
        return value.is_boolean();
    case ParamType::Unsigned:
        return value.is_number_unsigned() ||
               (value.is_number_integer() && value.get<int64_t>() >= 0);
    }
    return false;
}

// The first thing wrong with the parameters, or none.
std::optional<std::string> check_params(Json const& params, std::vector<ParamSpec> const& specs)
{
    // Given parameters are checked in the object's own order and the first fault wins, an unknown
    // name being reported before a wrong type. Missing required names are looked for only after
    // every given one is known and well typed, so {"x":1} against a required string "path" reports
    // the unknown "x", not the missing "path".
    for (auto const& [name, value] : params.items()) {
        auto spec = std::find_if(specs.begin(), specs.end(),
                                 [&](ParamSpec const& s) { return s.name == name; });
        if (spec == specs.end())
            return "unknown parameter \"" + name + "\"";
        if (!has_type(value, spec->type))
            return "parameter \"" + name + "\" must be " + std::string(type_text(spec->type));
    }
    // An optional spec may be absent; only a required name that is not present fails.
    for (auto const& spec : specs) {
        if (spec.required && !params.contains(spec.name))
            return "missing parameter \"" + spec.name + "\"";
    }
    return std::nullopt;
}

} // namespace

// The InvalidParams kind is what makes handle_line answer with the parameter error code instead of
// the operation's refusal.
Error invalid_params(std::string message)
{
    return Error::own(std::move(message), MethodFailure::InvalidParams);
}

void MethodTable::add(std::string name, std::vector<ParamSpec> params, MethodEffect effect,
                      MethodHandler handler)
{
    // Adding a name again replaces the earlier method. Whichever handler slot is left empty tells
    // handle_line which kind of handler to call.
    m_methods.insert_or_assign(std::move(name),
                               Method{std::move(params), effect, std::move(handler), {}});
}

void MethodTable::add_text(std::string name, std::vector<ParamSpec> params, MethodEffect effect,
                           TextMethodHandler handler)
{
    m_methods.insert_or_assign(std::move(name),
                               Method{std::move(params), effect, {}, std::move(handler)});
}

MethodTable::Answer MethodTable::handle_line(std::string_view line, Notifier const& notify) const
{
    auto parsed = parse_request(line);
    // A line that cannot be parsed is answered even without an id, using the id the refusal
    // carries, and it never counts as a state change.
    if (auto const* refused = std::get_if<RpcRefusal>(&parsed))
        return {error_line(refused->id, refused->error), false};
    auto& request = std::get<RpcRequest>(parsed);
    // For a notification, reply() drops the text, so the lines built below are discarded; the null
    // id only gives error_line something to pass.
    Json id = request.id.value_or(nullptr);
    auto reply = [&](std::string text) -> std::optional<std::string> {
        if (!request.id)
            return std::nullopt;
        return text;
    };

    auto method = m_methods.find(request.method);
    if (method == m_methods.end())
        return {reply(error_line(id, {RpcErrorCode::MethodNotFound,
                                      "unknown method \"" + request.method + "\""})),
                false};
    if (auto wrong = check_params(request.params, method->second.params))
        return {reply(error_line(id, {RpcErrorCode::InvalidParams, *wrong})), false};

    // The hook runs only once the method is known and its parameters pass, right before the
    // handler.
    if (m_before_call)
        m_before_call(request.method);
    MethodCall call{request.params, notify};
    bool changed = method->second.effect == MethodEffect::ChangesState;
    std::optional<Error> failure;
    // A set text handler takes precedence; its result is already JSON text and goes out through
    // result_line_with_text.
    if (method->second.text_handler) {
        auto result = method->second.text_handler(call);
        if (result.is_ok())
            return {reply(result_line_with_text(id, result.value())), changed};
        failure = result.release_error();
    } else {
        auto result = method->second.handler(call);
        if (result.is_ok())
            return {reply(result_line(id, result.value())), changed};
        failure = result.release_error();
    }
    Error const& error = *failure;
    // A failed ChangesState call still reports changed_state, since the handler may have changed
    // something before it failed.
    RpcErrorCode code = error.has_own(MethodFailure::InvalidParams) ? RpcErrorCode::InvalidParams
                                                                    : RpcErrorCode::OperationFailed;
    return {reply(error_line(id, {code, error.message()})), changed};
}

std::string MethodTable::oversized_line_response(size_t max_line_bytes)
{
    return error_line(nullptr,
                      {RpcErrorCode::InvalidRequest,
                       "request line longer than " + std::to_string(max_line_bytes) + " bytes"});
}

} // namespace zarn_automation
