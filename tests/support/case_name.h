#pragma once

// Names parameterised cases after a readable `name` field of their parameter.

#include <cctype>
#include <string>

namespace git_client::testing {

// For INSTANTIATE_TEST_SUITE_P: the case's `name` with every character other than an ASCII
// letter or digit turned into "_", as GoogleTest requires of names.
struct CaseName {
    template<typename Info> std::string operator()(Info const& info) const
    {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    }
};

} // namespace git_client::testing
