#pragma once

#include "base/result.h"
#include "runtime/json_rpc.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_automation {

// Where a method sends notifications that belong to its call (lifecycle reports of an
// operation it started). Outlives the connection harmlessly: once the client is gone the
// notifications go nowhere.
using Notifier = std::function<void(std::string_view method, Json const& params)>;

enum class ParamType : uint8_t {
    String = 0,
    Boolean = 1,
    // A JSON integer from 0 up.
    Unsigned = 2,
};

struct ParamSpec {
    std::string name;
    ParamType type = ParamType::String;
    bool required = true;
};

// Whether a method may change what the application shows; the transports paint a frame after
// such a call before serving the next one.
enum class MethodEffect : uint8_t {
    ReadsOnly = 0,
    ChangesState = 1,
};

struct MethodCall {
    // An object holding only the declared parameters, each of its declared type.
    Json const& params;
    Notifier const& notify;
};

// The errors a handler returns: an error of kind InvalidParams becomes -32602; every other
// error is the operation's refusal (-32000) with the error's outermost message.
using MethodHandler = std::function<git_client::Result<Json>(MethodCall const& call)>;
// The same for a method whose (large) result it writes as JSON text itself.
using TextMethodHandler = std::function<git_client::Result<std::string>(MethodCall const& call)>;

// Error kinds of our own for handler errors.
enum class MethodFailure : uint8_t {
    InvalidParams = 1,
};

// The methods a program offers over automation, filled in by the application and shared by
// every transport.
class MethodTable {
  public:
    void add(std::string name, std::vector<ParamSpec> params, MethodEffect effect,
             MethodHandler handler);
    void add_text(std::string name, std::vector<ParamSpec> params, MethodEffect effect,
                  TextMethodHandler handler);

    struct Answer {
        // The response line, none for a notification.
        std::optional<std::string> line;
        // The method ran and may have changed the application's state.
        bool changed_state = false;
    };

    // Serves one request line: parse, find the method, check the parameters by name and type
    // (an unknown, missing or mistyped one is -32602), run it.
    Answer handle_line(std::string_view line, Notifier const& notify) const;

    // The answer to a line longer than the transport accepts (-32600, no id).
    static std::string oversized_line_response(size_t max_line_bytes);

    // Called before each method runs, with its name (the headless mode paints pending state).
    void set_before_call(std::function<void(std::string_view method)> hook)
    {
        m_before_call = std::move(hook);
    }

  private:
    struct Method {
        std::vector<ParamSpec> params;
        MethodEffect effect = MethodEffect::ReadsOnly;
        MethodHandler handler;
        TextMethodHandler text_handler;
    };
    std::map<std::string, Method, std::less<>> m_methods;
    std::function<void(std::string_view method)> m_before_call;
};

// A parameter error for handlers that check more than the type (an unknown action name).
git_client::Error invalid_params(std::string message);

} // namespace zarn_automation
