#include "tests/support/regex_count.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>

namespace git_client::testing {
namespace {

std::atomic<int> compiled{0};

} // namespace

int compiled_regular_expressions()
{
    return compiled;
}

} // namespace git_client::testing

// The executable's definition comes before the library's, so libgit2's calls land here; each
// is counted and handed on to PCRE2's own function.
extern "C" void* pcre2_compile_8(unsigned char const* pattern, size_t length, uint32_t options,
                                 int* error, size_t* offset, void* context)
{
    using Compile = void* (*)(unsigned char const*, size_t, uint32_t, int*, size_t*, void*);
    static auto const real = reinterpret_cast<Compile>(dlsym(RTLD_NEXT, "pcre2_compile_8"));
    ++git_client::testing::compiled;
    return real(pattern, length, options, error, offset, context);
}
