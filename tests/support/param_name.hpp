#pragma once
// Names parameterised test cases after the `name` field of their parameter.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace halvorn::testing {

struct NameField {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return std::string(info.param.name);
    }
};

// The same for names written as prose ("csi up"): each character other than
// a letter or a digit becomes '_', as gtest takes no other in a name.
struct SanitizedNameField {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        std::string name;
        for (const char c : std::string_view(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    }
};

}  // namespace halvorn::testing
