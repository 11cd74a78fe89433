/*
 * Reads one sample of a running process from /proc: CPU ticks from stat, CPU nanoseconds from
 * schedstat, and context switches and memory from status. add_idle_rows turns a before-and-after
 * pair into table rows, so both samples come from the same live process.
 */
#include "session_proc.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace halvorn::bench {

ProcSample sample(pid_t pid) {
    ProcSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(dir + "/stat");
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() < 13) fail("short /proc/PID/stat");
    s.ticks = std::stoull(f[11]) + std::stoull(f[12]);  // fields 14 and 15
    std::ifstream sched(dir + "/schedstat");
    // Without a readable schedstat the nanoseconds stay 0.
    if (!(sched >> s.cpu_ns)) s.cpu_ns = 0;
    std::istringstream status(read_file(dir + "/status"));
    for (std::string line; std::getline(status, line);) {
        auto value = [&line](std::string_view key) -> std::optional<long long> {
            if (line.compare(0, key.size(), key) != 0) return std::nullopt;
            // stoll skips the spaces after the key and stops at the unit, so "VmRSS:   4096 kB"
            // gives 4096; keys never found keep their defaults.
            return std::stoll(line.substr(key.size()));
        };
        if (auto v = value("voluntary_ctxt_switches:")) s.voluntary = static_cast<unsigned long long>(*v);
        if (auto v = value("nonvoluntary_ctxt_switches:")) s.involuntary = static_cast<unsigned long long>(*v);
        if (auto v = value("VmHWM:")) s.hwm_kb = static_cast<long>(*v);
        if (auto v = value("VmRSS:")) s.rss_kb = static_cast<long>(*v);
    }
    return s;
}

void add_idle_rows(const IdleSamples& idle, std::vector<Row>& rows) {
    const ProcSample& a = idle.before;
    const ProcSample& b = idle.after;
    // Peak memory comes from the before sample, taken while the program still runs; ru_maxrss is
    // the reaped child's.
    rows.push_back({"peak resident memory, KiB", fmt("VmHWM %ld before q (VmRSS %ld); ru_maxrss %ld", a.hwm_kb,
                                                     a.rss_kb, idle.children.ru_maxrss)});
    const unsigned long long ns = b.cpu_ns - a.cpu_ns;
    const unsigned long long ticks = b.ticks - a.ticks;
    const unsigned long long switches = (b.voluntary - a.voluntary) + (b.involuntary - a.involuntary);
    rows.push_back({"CPU while idle 2 s", fmt("%llu ns on CPU, %llu ticks", ns, ticks)});
    rows.push_back({"context switches while idle 2 s", std::to_string(switches)});
}

}  // namespace halvorn::bench
