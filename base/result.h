/*
 * Holds either a value of T or an Error, and Result<void> keeps only an optional Error, so callers
 * test is_ok or is_error before reading. The value and error accessors assert when the other
 * alternative is held. The release_ functions move the content out. with_context turns an error
 * into the cause of a new Error that carries extra text. TRY unwraps a Result inside a function
 * whose own return type can be built from an Error, and returns that error early.
 */
#pragma once

#include "base/error.h"

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace git_client {

// A value or an error. GCC 12 has no std::expected under C++20, so this is our own.
template<typename T> class [[nodiscard]] Result {
  public:
    // The constructors choose the alternative by index, so is_ok and is_error can read index 0 and
    // index 1 whatever T is.
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) {}

    bool is_error() const { return m_storage.index() == 1; }
    bool is_ok() const { return m_storage.index() == 0; }

    T& value()
    {
        assert(is_ok());
        return std::get<0>(m_storage);
    }
    T const& value() const
    {
        assert(is_ok());
        return std::get<0>(m_storage);
    }
    // Moves the value out through value(), so the same assert guards it; the Result still reports
    // ok afterwards but holds a moved-from T.
    T release_value() { return std::move(value()); }

    Error const& error() const
    {
        assert(is_error());
        return std::get<1>(m_storage);
    }
    Error release_error() { return std::move(std::get<1>(m_storage)); }

  private:
    std::variant<T, Error> m_storage;
};

// For operations that give no value: a default-constructed Result means success, and only an error
// is ever stored.
template<> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool is_error() const { return m_error.has_value(); }
    bool is_ok() const { return !m_error.has_value(); }
    void value() const { assert(is_ok()); }
    void release_value() const { assert(is_ok()); }
    Error const& error() const
    {
        assert(is_error());
        return *m_error;
    }
    Error release_error() { return std::move(*m_error); }

  private:
    std::optional<Error> m_error;
};

// `result` unchanged when it holds a value; else its error as the cause of `context`.
template<typename T> Result<T> with_context(std::string context, Result<T> result)
{
    // An error becomes the cause of a new Error that carries context; an ok result passes through
    // unchanged.
    if (result.is_error())
        return Error(std::move(context), result.release_error());
    return result;
}

} // namespace git_client

// Early return on error; evaluates to the value otherwise (GCC/Clang statement expression).
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto _try_result = (expression);                                                           \
        if (_try_result.is_error())                                                                \
            return _try_result.release_error();                                                    \
        _try_result.release_value();                                                               \
    })
