#pragma once
// System calls per frame: the scripted session once more under strace.
#include <string>
#include <vector>

#include "session_script.hpp"

namespace halvorn::bench {

// Per frame, from an strace log of the script. A frame is everything the
// program did after the write that ended the previous frame, up to and with
// the write that carries "\033[?25l" (strace prints it as "\33[?25l"): the
// stats of the rows' existence test come before that write, in the render.
// The lines after the last frame end are the way out after q.
// Writes to other descriptors (the SIGWINCH handler's wake-up pipe) are
// counted apart: they are not terminal output.
struct SysCounts {
    int writes = 0;        // to the terminal
    int setup_writes = 0;  // of those: alternate screen and mouse modes, before the first frame
    int other_writes = 0;  // to any other descriptor
    int path_stats = 0;    // stat of a path (the sources' existence test)
    int fd_stats = 0;      // fstat of an open descriptor (the loader, stdio)
};

std::vector<SysCounts> count_syscalls(const std::string& log);

// Plays `script` with `bin` under strace (its log kept in `out`) and adds
// the writes and stats per kind of frame to `rows`; one "n/a" row without strace.
void measure_syscalls(const std::string& bin, const std::string& out, const Fixture& fx,
                      const std::vector<Step>& script, std::vector<Row>& rows);

}  // namespace halvorn::bench
