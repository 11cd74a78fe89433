#pragma once
// The name of a backup run: the local minute in which it began.
#include <ctime>
#include <string>

namespace halvorn::backup {

// `instant` as local wall-clock time, "%Y-%m-%d_%H-%M" (seconds dropped, not
// rounded). The zone is TZ, else the system setting, else UTC, re-read on
// every call. An instant the platform cannot convert is an internal fault.
std::string format_timestamp(std::time_t instant);

// format_timestamp of the real-time clock, read once.
std::string take_timestamp();

}  // namespace halvorn::backup
