#pragma once

#include <memory>

namespace git_client {

// Owns a C library object and frees it with the library's own function.
template<typename T, auto Free> struct CHandleDeleter {
    void operator()(T* pointer) const noexcept
    {
        if (pointer)
            Free(pointer);
    }
};

template<typename T, auto Free> using CHandle = std::unique_ptr<T, CHandleDeleter<T, Free>>;

} // namespace git_client
