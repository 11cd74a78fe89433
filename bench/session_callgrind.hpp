#pragma once
// Instructions, counted by callgrind: the whole run from exec to exit, and
// the redraw alone for single frames.
#include <string>
#include <vector>

#include "session_script.hpp"

namespace halvorn::bench {

// The instructions callgrind counts for `bin` playing `script` then q, with
// `options` for callgrind; its files stay in `out` as session_bench.<name>.*.
unsigned long long callgrind_total(const std::string& valgrind, const std::string& bin, const Fixture& fx,
                                   const std::vector<Step>& script, const std::vector<std::string>& options,
                                   const std::string& out, const std::string& name);

// From exec to the end for start, Down, q (for `shared_bin` too unless it is
// empty); and the redraw alone for the first frame, one highlight move and
// one unchanged frame. One "n/a" row without valgrind.
void measure_instructions(const std::string& bin, const std::string& shared_bin, const std::string& out,
                          const Fixture& fx, std::vector<Row>& rows);

}  // namespace halvorn::bench
