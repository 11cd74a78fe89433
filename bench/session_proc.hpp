#pragma once
// What /proc tells of the running program: CPU time, context switches and
// resident memory, sampled at the start and end of an idle period.
#include <sys/resource.h>
#include <sys/types.h>

#include <vector>

#include "session_script.hpp"

namespace halvorn::bench {

struct ProcSample {
    unsigned long long ticks = 0;   // utime + stime, clock ticks
    unsigned long long cpu_ns = 0;  // schedstat: time on a CPU
    unsigned long long voluntary = 0, involuntary = 0;
    long hwm_kb = -1, rss_kb = -1;
};

ProcSample sample(pid_t pid);

// What the plain session leaves for the memory and idle rows: /proc before
// and after 2 s of leaving the program alone, and its rusage once reaped.
struct IdleSamples {
    ProcSample before, after;
    rusage children{};
};

// Peak memory, and CPU time and context switches over the idle period.
void add_idle_rows(const IdleSamples& idle, std::vector<Row>& rows);

}  // namespace halvorn::bench
