#include "term/output.hpp"

#include <cerrno>
#include <unistd.h>

namespace halvorn::term {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) return IoError{EIO};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status Output::flush() {
    if (pending_.empty()) return {};
    Status status = write_all(fd_, pending_);
    // A failed frame is not retried: the error ends the program anyway.
    pending_.clear();
    return status;
}

}  // namespace halvorn::term
