#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace git_client {

// Where an error's code comes from: the C library's errno, libgit2 (class and code), or one of
// our own enumerations, for the few places where a caller must tell failures apart.
enum class ErrorDomain : uint8_t {
    Errno = 0,
    Git = 1,
    Own = 2,
};

// One object per enumeration type; its address names the enumeration an Own code belongs to, so
// two modules' enumerators that share a value are still told apart. It is not const so that no
// constant merging can fold two enumerations' objects into one address.
template<typename Enum> inline char own_code_type_tag = 0;

// An error's kind as data. For Git, `value` is libgit2's error code (GIT_EAUTH, …) and
// `git_class` its error class; for Own, `value` is an enumerator of the module that made it and
// `own_type` names its enumeration (make such codes with `ErrorCode::own`).
struct ErrorCode {
    ErrorDomain domain = ErrorDomain::Own;
    int value = 0;
    int git_class = 0;
    void const* own_type = nullptr;

    template<typename Enum> static ErrorCode own(Enum value)
    {
        static_assert(std::is_enum_v<Enum>, "an own code is an enumerator");
        return {ErrorDomain::Own, static_cast<int>(value), 0, &own_code_type_tag<Enum>};
    }

    // True when this is the own code `value`, of `value`'s own enumeration.
    template<typename Enum> bool is_own(Enum value) const { return *this == own(value); }

    bool operator==(ErrorCode const&) const = default;
};

// An error is a message with an optional kind and an optional cause, forming a chain from the
// outermost context down to the library's own text. Copies share the cause. Callers decide on
// the kind, never on the text.
class Error {
  public:
    explicit Error(std::string message) : m_message(std::move(message)) {}
    Error(std::string message, Error cause)
        : m_message(std::move(message)), m_cause(std::make_shared<Error const>(std::move(cause)))
    {
    }

    // The text of `errno_value` ("No such file or directory") with its errno as the kind.
    static Error from_errno(int errno_value);
    // `context` caused by the text of `errno_value`.
    static Error from_errno(std::string context, int errno_value);

    // An error whose kind is one of a module's own enumerators.
    template<typename Enum> static Error own(std::string message, Enum value)
    {
        return Error(std::move(message)).with_code(ErrorCode::own(value));
    }

    std::string const& message() const { return m_message; }
    Error const* cause() const { return m_cause.get(); }
    std::optional<ErrorCode> const& code() const { return m_code; }

    Error with_code(ErrorCode code) &&
    {
        m_code = code;
        return std::move(*this);
    }
    Error with_code(ErrorCode code) const&
    {
        Error copy = *this;
        copy.m_code = code;
        return copy;
    }

    // The first code of `domain` along the chain, outermost first.
    std::optional<ErrorCode> find_code(ErrorDomain domain) const;

    // True when this error or one of its causes carries our own enumerator `value`; an
    // enumerator of another enumeration with the same value does not count.
    template<typename Enum> bool has_own(Enum value) const
    {
        for (Error const* e = this; e; e = e->cause()) {
            if (e->m_code && e->m_code->is_own(value))
                return true;
        }
        return false;
    }

    // The whole chain, outermost first, joined by the separator.
    std::string chain(std::string_view separator = ": ") const;

    // The innermost error of the chain (this one when it has no cause).
    Error const& root() const;

  private:
    std::string m_message;
    std::optional<ErrorCode> m_code;
    std::shared_ptr<Error const> m_cause;
};

// What the user is shown of an error, in the status line, on standard error and in
// automation's results: the whole chain, so the library's own reason ("Permission denied")
// is never lost behind the context that wraps it.
std::string user_text(Error const& error);

} // namespace git_client
