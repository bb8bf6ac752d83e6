#pragma once

#include <string>

namespace git_client {

// How a typed value names its fields for the JSON form of actions/payload.h: each variant
// lists its fields, in the order they are written, as a tuple of these.

// One field: its name in the JSON text and the member that holds it.
template<typename V, typename T> struct Field {
    char const* name;
    T V::*member;
};

// A field whose member holds the exact bytes of a file path, which need not be UTF-8.
template<typename V> struct PathMember {
    char const* name;
    std::string V::*member;
};

template<typename V, typename T> constexpr Field<V, T> field(char const* name, T V::*member)
{
    return {name, member};
}

template<typename V> constexpr PathMember<V> path_field(char const* name, std::string V::*member)
{
    return {name, member};
}

} // namespace git_client
