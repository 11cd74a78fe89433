#pragma once
// Names parameterised test cases after the `name` field of their parameter.
#include <gtest/gtest.h>

#include <string>

namespace halvorn::testing {

struct NameField {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace halvorn::testing
