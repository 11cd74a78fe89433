#pragma once
// Reading HOME: the value exactly as found, or why it cannot be used.
#include <string>
#include <string_view>
#include <variant>

namespace halvorn {

struct HomeNotPresent {};
struct HomeNotUnicode {
    std::string raw;
};
using HomeResult = std::variant<std::string, HomeNotPresent, HomeNotUnicode>;

// `value` is the raw environment value, or nullptr when the variable is unset.
HomeResult home_from_env_value(const char* value);

// The message line of the fault report: "Konnte $HOME nicht finden: NotPresent"
// or "Konnte $HOME nicht finden: NotUnicode(\"...\")" with the value escaped.
std::string home_error_message(const HomeResult& failure);

}  // namespace halvorn
