#pragma once
#include <cstdint>

#include "base/io_error.hpp"

namespace halvorn::term {

struct TermSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const TermSize&, const TermSize&) = default;
};

// The window size of the terminal behind `fd`.
base::Result<TermSize> terminal_size(int fd);

}  // namespace halvorn::term
