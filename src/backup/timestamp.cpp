#include "backup/timestamp.hpp"

#include <cerrno>
#include <cstring>

#include "term/restore.hpp"

namespace halvorn::backup {

std::string format_timestamp(std::time_t instant) {
    // localtime_r need not look at TZ again once initialised; tzset does.
    ::tzset();
    struct tm local {};
    if (::localtime_r(&instant, &local) == nullptr) {
        std::string message = "system time is valid: the clock value ";
        message.append(std::to_string(static_cast<long long>(instant)));
        message.append(" cannot be converted to local time (");
        message.append(std::strerror(errno));
        message.append(")");
        term::internal_fault(message);
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M", &local);
    return std::string(text, length);
}

std::string take_timestamp() {
    struct timespec now {};
    // CLOCK_REALTIME cannot fail with a valid clock id and pointer; tv_sec is
    // the floor of the instant, so the minute that has begun is kept.
    ::clock_gettime(CLOCK_REALTIME, &now);
    return format_timestamp(now.tv_sec);
}

}  // namespace halvorn::backup
